// The change notifier behind `watch`: inotify with one watch per folder, new folders
// watched as they appear. It reaches what inotify reaches: changes made through this
// machine's kernel on local file systems, and on network mounts only the changes this
// machine makes itself; other machines' changes to a share are never reported. The number
// of folders is bounded by fs.inotify.max_user_watches. A periodic re-walk stays the
// reliable means of freshness.

#include "index/file_index.h"

#include "core/config.h"
#include "index/walker.h"

#include <QString>

#include <cerrno>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

QString q(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

class InotifyWatcher final : public IndexWatcher {
public:
    InotifyWatcher(FileIndex &index, int fd, int wake) : index_(index), fd_(fd), wake_(wake) {}
    ~InotifyWatcher() override
    {
        stop();
        ::close(fd_);
        ::close(wake_);
    }

    void stop() override
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
    }

    // Watches `dir` and every folder below it; with `report`, also indexes the files found
    // (a folder that appeared after the start may already hold files).
    void add_tree(const std::string &dir, bool report)
    {
        WalkVisitor v;
        v.on_dir = [&](const std::string &d) {
            const int wd = inotify_add_watch(fd_, d.c_str(), kMask);
            if (wd >= 0) {
                dirs_[wd] = d;
            } else if (errno == ENOSPC && !warned_) {
                warned_ = true;
                log(QStringLiteral("watch error: inotify watch limit reached at ") + q(d));
            }
            return true;
        };
        v.on_file = [&](int, const char *, const std::string &full) {
            if (report)
                update(full);
        };
        walk_tree(dir, v);
    }

    void begin()
    {
        thread_ = std::thread([this] { loop(); });
    }

private:
    void update(const std::string &path)
    {
        try {
            index_.update_path(q(path));
        } catch (const std::exception &e) {
            log(QStringLiteral("watch error: ") + QString::fromUtf8(e.what()));
        }
    }

    void remove(const std::string &path)
    {
        try {
            index_.remove_path(q(path));
        } catch (const std::exception &e) {
            log(QStringLiteral("watch error: ") + QString::fromUtf8(e.what()));
        }
    }

    void rename_dirs(const std::string &from, const std::string &to)
    {
        rename_watched_dirs(dirs_, from, to);
    }

    void flush_move()
    {
        if (pending_from_) {
            if (!pending_is_dir_)
                remove(*pending_from_);
            pending_from_.reset();
        }
    }

    void handle(const inotify_event *ev)
    {
        if (ev->mask & IN_Q_OVERFLOW)
            return;
        auto it = dirs_.find(ev->wd);
        if (it == dirs_.end())
            return;
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF)) {
            if (ev->mask & IN_IGNORED)
                dirs_.erase(it);
            return;
        }
        const std::string full = join_native(it->second, ev->len ? ev->name : "");
        const bool is_dir = ev->mask & IN_ISDIR;
        if (ev->mask & IN_MOVED_TO) {
            if (pending_from_ && pending_cookie_ == ev->cookie) {
                if (pending_is_dir_) {
                    rename_dirs(*pending_from_, full);
                } else {
                    remove(*pending_from_);
                    update(full);
                }
                pending_from_.reset();
                return;
            }
            flush_move();
            if (is_dir)
                add_tree(full, true);
            else
                update(full);
            return;
        }
        flush_move();
        if (ev->mask & IN_MOVED_FROM) {
            pending_from_ = full;
            pending_cookie_ = ev->cookie;
            pending_is_dir_ = is_dir;
            return;
        }
        if (is_dir) {
            // Folder events change no row; a new folder only needs watching.
            if (ev->mask & IN_CREATE)
                add_tree(full, true);
            return;
        }
        if (ev->mask & IN_DELETE)
            remove(full);
        else if (ev->mask & (IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB))
            update(full);
    }

    void loop()
    {
        alignas(inotify_event) char buf[64 * 1024];
        while (true) {
            struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // A move's second half follows at once; a lone first half is a move out.
            const int n = ::poll(fds, 2, pending_from_ ? 100 : -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                flush_move();
                continue;
            }
            if (n < 0 || (fds[1].revents & POLLIN))
                break;
            const ssize_t len = ::read(fd_, buf, sizeof buf);
            if (len <= 0)
                continue;
            for (char *p = buf; p < buf + len;) {
                auto *ev = reinterpret_cast<inotify_event *>(p);
                handle(ev);
                p += sizeof(inotify_event) + ev->len;
            }
        }
        flush_move();
    }

    FileIndex &index_;
    int fd_;
    int wake_;
    std::thread thread_;
    std::map<int, std::string> dirs_;
    std::optional<std::string> pending_from_;
    uint32_t pending_cookie_ = 0;
    bool pending_is_dir_ = false;
    bool warned_ = false;
};

} // namespace

std::unique_ptr<IndexWatcher> watch(FileIndex &index, const QStringList &roots)
{
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (fd < 0 || wake < 0) {
        if (fd >= 0)
            ::close(fd);
        if (wake >= 0)
            ::close(wake);
        std::printf("watch: no file-system change notifier available\n");
        return nullptr;
    }
    auto w = std::make_unique<InotifyWatcher>(index, fd, wake);
    for (const QString &root : roots) {
        const QByteArray r = root.toUtf8();
        w->add_tree(std::string(r.constData(), size_t(r.size())), false);
    }
    w->begin();
    return w;
}

} // namespace corvane
