/*
 * Implements DirectoryNotifier on inotify. start opens a non-blocking inotify descriptor, adds a
 * watch on the folder and wraps the descriptor in a QSocketNotifier. Each activation drains the
 * queue through read_events and turns each record into a callback. stop is run by start, the
 * destructor and a vanished folder; it tears down the socket notifier and closes the descriptor,
 * which drops the watch with it.
 */
#include "platform/dir_notifier.h"

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace corvane {

DirectoryNotifier::DirectoryNotifier(QString folder, Callback callback, QString only_name)
    : folder_(std::move(folder)), only_name_(std::move(only_name)), callback_(std::move(callback))
{
}

DirectoryNotifier::~DirectoryNotifier() { stop(); }

bool DirectoryNotifier::start(QString *error)
{
    // Restarting releases any earlier descriptor first and picks up a changed finished_only_
    // setting.
    stop();
    // IN_NONBLOCK lets the read loop end when the queue is empty instead of blocking the event
    // loop.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Deletions are of no interest; a move out of the folder counts as one.
    const uint32_t mask =
        (finished_only_ ? IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO
                        : IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO) |
        IN_ONLYDIR;
    // IN_ONLYDIR makes a path that is not a folder fail here.
    wd_ = ::inotify_add_watch(fd_, QFile::encodeName(folder_).constData(), mask);
    if (wd_ < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        stop();
        return false;
    }
    socket_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // The lambda captures this; it lives no longer than socket_, which this object owns.
    QObject::connect(socket_.get(), &QSocketNotifier::activated, [this] { read_events(); });
    return true;
}

void DirectoryNotifier::stop()
{
    if (socket_) {
        // May run inside the socket notifier's own signal: let the event loop delete it.
        socket_->setEnabled(false);
        socket_.release()->deleteLater();
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    wd_ = -1;
}

bool DirectoryNotifier::active() const { return fd_ >= 0 && wd_ >= 0; }

void DirectoryNotifier::read_events()
{
    // read returns only whole records, so a record never straddles two reads.
    alignas(struct inotify_event) char buf[16384];
    bool gone = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
            off += ssize_t(sizeof(inotify_event) + ev->len);
            // The folder was deleted, unmounted or its watch dropped. stop waits until the loop
            // ends, so the other records already read are still delivered.
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                gone = true;
                continue;
            }
            const QString name = ev->len ? QFile::decodeName(ev->name) : QString();
            // An overflow is reported even when only_name_ is set.
            if (ev->mask & IN_Q_OVERFLOW) {
                callback_(QString(), Event::Overflow);
                continue;
            }
            if (!only_name_.isEmpty() && name != only_name_)
                continue;
            // When several bits are set, created wins over moved, and moved wins over modified.
            // Modified also covers close-after-write and attribute changes.
            const Event kind = (ev->mask & IN_CREATE)     ? Event::Created
                               : (ev->mask & IN_MOVED_TO) ? Event::Moved
                                                          : Event::Modified;
            callback_(name, kind);
        }
    }
    if (gone)
        stop();
}

} // namespace corvane
