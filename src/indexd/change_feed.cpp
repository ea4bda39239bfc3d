#include "indexd/change_feed.h"

#include "core/config.h"
#include "index/walker.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

QString q(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

bool under_any(const std::vector<std::string> &roots, const std::string &path)
{
    for (const std::string &r : roots) {
        if (r == "/" || path == r ||
            (path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/'))
            return true;
    }
    return false;
}

// The poll loop both feeds share: their descriptor, and an eventfd that ends the thread.
class PollingFeed : public ChangeFeed {
public:
    PollingFeed(int fd, ChangeFeed::Report report, ChangeFeed::Lost lost)
        : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC)), report_(std::move(report)),
          lost_(std::move(lost))
    {
    }
    ~PollingFeed() override
    {
        finish();
        ::close(fd_);
        if (wake_ >= 0)
            ::close(wake_);
    }

protected:
    void begin()
    {
        thread_ = std::thread([this] { loop(); });
    }
    // Joins the thread; a derived feed calls this first in its destructor so that the thread
    // never runs into a half-destroyed object.
    void finish()
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
    }
    virtual void read_events() = 0;

    int fd_;
    int wake_;
    ChangeFeed::Report report_;
    ChangeFeed::Lost lost_;

private:
    void loop()
    {
        while (true) {
            struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                return;
            if (fds[0].revents & POLLIN)
                read_events();
        }
    }

    std::thread thread_;
};

// ---- fanotify ---------------------------------------------------------------------------

constexpr uint64_t kFanMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO |
                              FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;

class FanotifyFeed final : public PollingFeed {
public:
    FanotifyFeed(int fd, std::vector<std::string> roots, ChangeFeed::Report report,
                 ChangeFeed::Lost lost)
        : PollingFeed(fd, std::move(report), std::move(lost)), roots_(std::move(roots))
    {
    }
    ~FanotifyFeed() override
    {
        finish();
        for (auto &[fsid, mfd] : mounts_)
            ::close(mfd);
    }
    const char *kind() const override { return "fanotify"; }

    // Marks the file system of each root; false with the reason when one cannot be marked.
    bool mark(std::string *why)
    {
        for (const std::string &root : roots_) {
            if (fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFanMask, AT_FDCWD,
                              root.c_str()) != 0) {
                *why =
                    "fanotify cannot mark the file system of " + root + ": " + std::strerror(errno);
                return false;
            }
            // Handles in the events are turned into paths relative to a descriptor of the
            // same file system.
            struct statfs sf;
            const int mfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (mfd < 0 || fstatfs(mfd, &sf) != 0) {
                *why = "cannot open " + root + ": " + std::strerror(errno);
                if (mfd >= 0)
                    ::close(mfd);
                return false;
            }
            uint64_t key = 0;
            std::memcpy(&key, &sf.f_fsid, sizeof key);
            if (!mounts_.emplace(key, mfd).second)
                ::close(mfd);
            // A handle must turn back into a path, which needs CAP_DAC_READ_SEARCH.
            if (!probe_handle(root, mounts_[key], why))
                return false;
        }
        begin();
        return true;
    }

private:
    static bool probe_handle(const std::string &root, int mfd, std::string *why)
    {
        alignas(file_handle) char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto *fh = reinterpret_cast<file_handle *>(buf);
        fh->handle_bytes = MAX_HANDLE_SZ;
        int mount_id = 0;
        if (name_to_handle_at(AT_FDCWD, root.c_str(), fh, &mount_id, 0) != 0) {
            *why = "no file handles on the file system of " + root + ": " + std::strerror(errno);
            return false;
        }
        const int fd = open_by_handle_at(mfd, fh, O_PATH | O_CLOEXEC);
        if (fd < 0) {
            *why = "file handles cannot be opened (" + std::string(std::strerror(errno)) + ")";
            return false;
        }
        ::close(fd);
        return true;
    }

    std::string path_of(const fanotify_event_info_fid *info, const char **name)
    {
        auto *fh = reinterpret_cast<file_handle *>(const_cast<unsigned char *>(info->handle));
        *name =
            reinterpret_cast<const char *>(info->handle + sizeof(file_handle) + fh->handle_bytes);
        uint64_t key = 0;
        std::memcpy(&key, &info->fsid, sizeof key);
        const auto it = mounts_.find(key);
        if (it == mounts_.end())
            return {};
        const int fd = open_by_handle_at(it->second, fh, O_PATH | O_CLOEXEC);
        if (fd < 0)
            return {}; // the folder went since; its removal is reported on its own
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        std::string out(4096, '\0');
        const ssize_t n = ::readlink(link, out.data(), out.size());
        ::close(fd);
        if (n <= 0 || size_t(n) >= out.size())
            return {};
        out.resize(size_t(n));
        return out;
    }

    void read_events() override
    {
        alignas(fanotify_event_metadata) char buf[64 * 1024];
        while (true) {
            const ssize_t len = ::read(fd_, buf, sizeof buf);
            if (len <= 0)
                return;
            // Events carrying a name end where the name does, so the next header need not sit
            // on its 8-byte boundary: each header is copied out before it is read.
            for (ssize_t off = 0; off + ssize_t(sizeof(fanotify_event_metadata)) <= len;) {
                fanotify_event_metadata meta_copy;
                std::memcpy(&meta_copy, buf + off, sizeof meta_copy);
                const fanotify_event_metadata *meta = &meta_copy;
                const char *event = buf + off;
                if (meta->event_len < sizeof *meta || off + ssize_t(meta->event_len) > len)
                    break;
                off += ssize_t(meta->event_len);
                if (meta->vers != FANOTIFY_METADATA_VERSION)
                    return;
                if (meta->mask & FAN_Q_OVERFLOW) {
                    lost_();
                    continue;
                }
                auto *info =
                    reinterpret_cast<const fanotify_event_info_fid *>(event + sizeof *meta);
                if (meta->event_len < sizeof *meta + sizeof *info ||
                    info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME)
                    continue;
                // A folder's own attributes change no row.
                if ((meta->mask & FAN_ONDIR) && !(meta->mask & ~(FAN_ATTRIB | FAN_ONDIR)))
                    continue;
                const char *name = nullptr;
                const std::string dir = path_of(info, &name);
                if (dir.empty() || !name)
                    continue;
                const std::string full = std::strcmp(name, ".") == 0 ? dir : join_native(dir, name);
                if (under_any(roots_, full))
                    report_(full);
            }
        }
    }

    std::vector<std::string> roots_;
    std::map<uint64_t, int> mounts_;
};

// ---- inotify ----------------------------------------------------------------------------

constexpr uint32_t kInMask = IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

class InotifyFeed final : public PollingFeed {
public:
    InotifyFeed(int fd, ChangeFeed::Report report, ChangeFeed::Lost lost)
        : PollingFeed(fd, std::move(report), std::move(lost))
    {
    }
    ~InotifyFeed() override { finish(); }
    const char *kind() const override { return "inotify"; }

    void start(const std::vector<std::string> &roots)
    {
        for (const std::string &r : roots)
            add_tree(r);
        begin();
    }

private:
    void add_tree(const std::string &dir)
    {
        WalkVisitor v;
        v.on_dir = [&](const std::string &d) {
            const int wd = inotify_add_watch(fd_, d.c_str(), kInMask);
            if (wd >= 0) {
                dirs_[wd] = d;
            } else if (errno == ENOSPC && !warned_) {
                warned_ = true;
                log(QStringLiteral("watch error: the inotify watch limit is reached at ") + q(d) +
                    QStringLiteral("; changes below the folders beyond it wait for the next walk "
                                   "(raise fs.inotify.max_user_watches, or give the service "
                                   "CAP_SYS_ADMIN for fanotify)"));
            }
            return true;
        };
        v.on_file = [](int, const char *, const std::string &) {
        };
        walk_tree(dir, v);
    }

    // A folder moved within the roots keeps its watches; their paths follow it.
    void rename_dirs(const std::string &from, const std::string &to)
    {
        rename_watched_dirs(dirs_, from, to);
    }

    void read_events() override
    {
        alignas(inotify_event) char buf[64 * 1024];
        while (true) {
            const ssize_t len = ::read(fd_, buf, sizeof buf);
            if (len <= 0)
                return;
            for (char *p = buf; p < buf + len;) {
                auto *ev = reinterpret_cast<inotify_event *>(p);
                handle(ev);
                p += sizeof(inotify_event) + ev->len;
            }
        }
    }

    void handle(const inotify_event *ev)
    {
        if (ev->mask & IN_Q_OVERFLOW) {
            lost_();
            return;
        }
        const auto it = dirs_.find(ev->wd);
        if (it == dirs_.end())
            return;
        if (ev->mask & IN_IGNORED) {
            dirs_.erase(it);
            return;
        }
        if (!ev->len)
            return;
        const std::string full = join_native(it->second, ev->name);
        const bool is_dir = ev->mask & IN_ISDIR;
        if (is_dir && (ev->mask & IN_ATTRIB))
            return; // a folder's own attributes change no row
        if (is_dir && (ev->mask & IN_MOVED_FROM)) {
            move_from_ = full;
            move_cookie_ = ev->cookie;
        } else if (is_dir && (ev->mask & IN_MOVED_TO)) {
            if (move_from_ && move_cookie_ == ev->cookie)
                rename_dirs(*move_from_, full);
            else
                add_tree(full);
            move_from_.reset();
        } else if (is_dir && (ev->mask & IN_CREATE)) {
            add_tree(full);
        }
        report_(full);
    }

    std::map<int, std::string> dirs_;
    std::optional<std::string> move_from_;
    uint32_t move_cookie_ = 0;
    bool warned_ = false;
};

std::unique_ptr<ChangeFeed> start_fanotify(const std::vector<std::string> &roots,
                                           const ChangeFeed::Report &report,
                                           const ChangeFeed::Lost &lost, std::string *why)
{
    const int fd =
        fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                      O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("fanotify is not available (") + std::strerror(errno) +
               (errno == EPERM ? ", it needs CAP_SYS_ADMIN)" : ")");
        return nullptr;
    }
    auto feed = std::make_unique<FanotifyFeed>(fd, roots, report, lost);
    if (!feed->mark(why))
        return nullptr;
    return feed;
}

} // namespace

std::unique_ptr<ChangeFeed> start_change_feed(WatchMode mode, const std::vector<std::string> &roots,
                                              ChangeFeed::Report report, ChangeFeed::Lost lost,
                                              std::string *why)
{
    std::string reason;
    if (mode == WatchMode::Off)
        return nullptr;
    if (mode == WatchMode::Auto || mode == WatchMode::Fanotify) {
        if (auto feed = start_fanotify(roots, report, lost, &reason))
            return feed;
    }
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        reason += (reason.empty() ? "" : "; ") + std::string("inotify is not available: ") +
                  std::strerror(errno);
        if (why)
            *why = reason;
        return nullptr;
    }
    if (why)
        *why = reason;
    auto feed = std::make_unique<InotifyFeed>(fd, std::move(report), std::move(lost));
    feed->start(roots);
    return feed;
}

} // namespace corvane
