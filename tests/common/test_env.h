#pragma once
// A temporary home and application-data folder for one test: APPDATA, LOCALAPPDATA, HOME
// and the XDG folders point inside it while the object lives, so no test touches the real
// home.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <ostream>

namespace corvane::test {

class TempAppEnv {
public:
    TempAppEnv();
    ~TempAppEnv();
    TempAppEnv(const TempAppEnv &) = delete;
    TempAppEnv &operator=(const TempAppEnv &) = delete;

    QString root() const { return dir_.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString appdata() const { return root() + QStringLiteral("/appdata"); }
    // A fresh folder under the temporary root, created with its parents.
    QString make_dir(const QString &relative) const;

private:
    QTemporaryDir dir_;
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// Writes `content` to `path`, creating parent folders; optionally sets its modification time.
void write_file(const QString &path, const QByteArray &content = {},
                const QDateTime &mtime = QDateTime());
QByteArray read_file(const QString &path);
void set_mtime(const QString &path, const QDateTime &mtime);

// Path of the built corvane executable, from CORVANE_EXE (set by CTest); the calling test
// fails when it is unset or not an executable.
QString corvane_exe();

// Polls `pred` every few milliseconds for up to `ms`; gives its last answer.
bool wait_until(const std::function<bool()> &pred, int ms);
// The same while running this thread's event loop, for results posted to the GUI thread.
bool spin_until(const std::function<bool()> &pred, int ms = 20000);
// Runs this thread's event loop for `ms`, or until `until` holds.
void spin(int ms, const std::function<bool()> &until = {});

// The longest time this thread's event loop went without running a 20 ms timer, from
// construction on: what a click or a keystroke would have waited meanwhile.
class LoopGapMeter {
public:
    LoopGapMeter();
    qint64 longest() const { return longest_; }

private:
    QTimer tick_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

} // namespace corvane::test

// Readable QString output in assertion messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
