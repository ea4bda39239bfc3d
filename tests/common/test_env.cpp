/*
 * TempAppEnv saves the seven variables it overrides, points them into its temporary folder, and
 * reloads the locations and ignore prefixes that depend on them; its destructor restores both. The
 * file helpers fail the running test through gtest assertions when a write or a time change fails.
 * wait_until polls a predicate, and spin_until does the same while also running the event loop, so
 * posted results can arrive. A global gtest environment waits for background work before the
 * process exits.
 */
#include "common/test_env.h"

#include "core/locations.h"
#include "core/reachability.h"
#include "core/worker.h"
#include "quickaccess/history.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace corvane::test {

namespace {

// Jobs a test left on the background pool, and probes of a share the test has taken away,
// end before the process does: one still running while the exit destroys the statics it
// reads (the default settings) is a use after free.
class BackgroundDrain : public ::testing::Environment {
public:
    // Runs once after all tests. Each wait gets up to 20 s, and a timeout records a failure
    // instead of hanging the run.
    void TearDown() override
    {
        if (!wait_background_idle(20000))
            ADD_FAILURE() << "background jobs still running at the end of the tests";
        if (!wait_until([] { return ReachabilityService::instance().threads() == 0; }, 20000))
            ADD_FAILURE() << "share probes still running at the end of the tests";
    }
};
[[maybe_unused]] ::testing::Environment *const g_background_drain =
    ::testing::AddGlobalTestEnvironment(new BackgroundDrain);

// The constructor overrides exactly these names, and saved_ is keyed from them, so the destructor
// restores every one.
const char *const kVars[] = {"APPDATA",       "LOCALAPPDATA",   "HOME",  "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"};
} // namespace

TempAppEnv::TempAppEnv()
{
    for (const char *v : kVars) {
        // An unset variable is saved as nullopt, so the destructor unsets it rather than setting
        // it to an empty value.
        saved_[v] =
            qEnvironmentVariableIsSet(v) ? std::optional<QByteArray>(qgetenv(v)) : std::nullopt;
    }
    QDir().mkpath(home());
    QDir().mkpath(appdata());
    qputenv("APPDATA", QFile::encodeName(appdata()));
    qputenv("LOCALAPPDATA", QFile::encodeName(root() + QStringLiteral("/localappdata")));
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home() + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home() + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home() + QStringLiteral("/.cache")));
    // The temporary folder is never learned from; the test's own folders sit beside it.
    QDir().mkpath(root() + QStringLiteral("/tmp"));
    qputenv("TMPDIR", QFile::encodeName(root() + QStringLiteral("/tmp")));
    // Without these reloads, paths already worked out from the real home would stay in use during
    // the test.
    reload_locations();
    reload_ignore_prefixes();
}

TempAppEnv::~TempAppEnv()
{
    for (const auto &[name, value] : saved_) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    // Runs after the variables are restored, so the next test starts from the real folders again.
    reload_locations();
    reload_ignore_prefixes();
}

QString TempAppEnv::make_dir(const QString &relative) const
{
    const QString path = QDir::cleanPath(root() + QLatin1Char('/') + relative);
    QDir().mkpath(path);
    return path;
}

void write_file(const QString &path, const QByteArray &content, const QDateTime &mtime)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE returns from write_file only. The caller carries on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    f.close();
    if (mtime.isValid())
        set_mtime(path, mtime);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void set_mtime(const QString &path, const QDateTime &mtime)
{
    // utimensat works on folders and symbolic-link-free paths alike, unlike QFile.
    const qint64 ms = mtime.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it was. For the modification time, 1500 ms gives tv_sec
    // 1 and tv_nsec 500000000.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long((ms % 1000) * 1000000);
    // Flags 0 means a symbolic link at path is followed.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0)
        << path.toStdString();
}

bool wait_until(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred())
            return true;
        QThread::msleep(5);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts. With ms 0 the loop never runs and pred is called once.
    return pred();
}

bool spin_until(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred())
            return true;
        // Handles pending events for at most 5 ms per pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return pred();
}

void spin(int ms, const std::function<bool()> &until)
{
    // With no until, the lambda always returns false, so spin runs for the full ms.
    spin_until([&] { return until && until(); }, ms);
}

LoopGapMeter::LoopGapMeter()
{
    since_.start();
    QObject::connect(&tick_, &QTimer::timeout,
                     [this] { longest_ = std::max(longest_, since_.restart()); });
    tick_.start(20);
}

QString corvane_exe()
{
    // No guessing: a fallback path would quietly run a program from another build.
    const QString exe = qEnvironmentVariable("CORVANE_EXE");
    // ADD_FAILURE is not fatal, so the value is still returned, even when empty, and the caller
    // goes on.
    if (exe.isEmpty())
        ADD_FAILURE() << "CORVANE_EXE is not set: run the tests through ctest, or set it to the "
                         "corvane executable to test";
    else if (!QFileInfo(exe).isExecutable())
        ADD_FAILURE() << "CORVANE_EXE is not an executable: " << exe.toStdString();
    return exe;
}

} // namespace corvane::test
