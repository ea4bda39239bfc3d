#pragma once
// Change notifications for the entries of one folder, without recursion (inotify here).
// Events are delivered on the thread that created the notifier, through its event loop.

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace corvane {

class DirectoryNotifier {
public:
    enum class Event { Created, Modified, Moved, Overflow };
    using Callback = std::function<void(const QString &name, Event event)>;

    // `only_name`, when given, filters events to that one entry of the folder.
    DirectoryNotifier(QString folder, Callback callback, QString only_name = QString());
    ~DirectoryNotifier();
    DirectoryNotifier(const DirectoryNotifier &) = delete;
    DirectoryNotifier &operator=(const DirectoryNotifier &) = delete;

    // Reports only entries that were written whole: closed after writing, renamed or linked
    // into the folder (a new entry). Spares the wake-ups of a file beside them that is written in
    // many small steps (a database). Takes effect at start().
    void only_finished_writes() { finished_only_ = true; }
    // Starts watching; false with a reason when the folder cannot be watched.
    bool start(QString *error = nullptr);
    void stop();
    // False once the folder went away (or was never watched).
    bool active() const;
    const QString &folder() const { return folder_; }

private:
    void read_events();

    QString folder_;
    QString only_name_;
    Callback callback_;
    int fd_ = -1;
    int wd_ = -1;
    bool finished_only_ = false;
    std::unique_ptr<QSocketNotifier> socket_;
};

} // namespace corvane
