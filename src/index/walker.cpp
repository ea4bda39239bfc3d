#include "index/walker.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvane {

namespace {

double to_seconds(const struct statx_timestamp &t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Beyond this depth a folder's descriptor is closed before its sub-folders are walked, so
// a very deep tree cannot exhaust the descriptor table; they are then opened by full path.
constexpr int kMaxHeldDepth = 128;

struct Walker {
    const WalkVisitor &visitor;
    bool sorted = false;
    bool stopped = false;

    // `fd` is an open descriptor of `dir`; it is closed here.
    void visit(int fd, const std::string &dir, int depth)
    {
        DIR *d = fdopendir(fd);
        if (!d) {
            ::close(fd);
            return;
        }
        std::vector<std::string> subdirs;
        std::vector<std::string> files;
        errno = 0;
        while (struct dirent *e = readdir(d)) {
            const char *n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                subdirs.emplace_back(n);
            } else if (type == DT_LNK) {
                // A link to a folder counts as a folder that is not followed; a dangling
                // link stays a file whose metadata cannot be read.
                struct stat st;
                if (fstatat(dirfd(d), n, &st, 0) == 0 && S_ISDIR(st.st_mode))
                    continue;
                files.emplace_back(n);
            } else {
                files.emplace_back(n);
            }
        }
        if (sorted) {
            std::sort(subdirs.begin(), subdirs.end());
            std::sort(files.begin(), files.end());
        }
        const int dfd = dirfd(d);
        if (!visitor.on_dir(dir)) {
            stopped = true;
            closedir(d);
            return;
        }
        for (const std::string &name : files)
            visitor.on_file(dfd, name.c_str(), join_native(dir, name));

        const bool hold = depth < kMaxHeldDepth;
        if (!hold) {
            closedir(d);
            d = nullptr;
        }
        for (const std::string &name : subdirs) {
            if (stopped)
                break;
            const std::string full = join_native(dir, name);
            const int child =
                hold ? openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                visit(child, full, depth + 1);
        }
        if (d)
            closedir(d);
    }
};

} // namespace

double creation_time(const struct statx &sx)
{
    // Some file systems report a birth time of exactly zero for files whose creator did not
    // set one (image builders, some network servers): that is no birth time, not 1970.
    const bool has_birth =
        (sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
    if (has_birth)
        return to_seconds(sx.stx_btime);
    // No birth time here (many network and older file systems): the earlier of ctime and
    // mtime is never later than the file's arrival, and keeps the original date of files
    // whose modification time a copy or an archive preserved.
    const double ctime = to_seconds(sx.stx_ctime);
    const double mtime = to_seconds(sx.stx_mtime);
    return ctime < mtime ? ctime : mtime;
}

int read_meta(int dirfd, const char *name, FileMeta &meta, bool cached)
{
    struct statx sx;
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    const int sync = cached ? AT_STATX_DONT_SYNC : AT_STATX_SYNC_AS_STAT;
    if (statx(dirfd, name, sync, mask, &sx) != 0)
        return errno ? errno : EIO;
    meta.size = int64_t(sx.stx_size);
    meta.modified = to_seconds(sx.stx_mtime);
    meta.is_dir = S_ISDIR(sx.stx_mode);
    meta.created = creation_time(sx);
    return 0;
}

std::string join_native(const std::string &dir, std::string_view name)
{
    std::string full;
    full.reserve(dir.size() + name.size() + 1);
    full = dir;
    if (full.empty() || full.back() != '/')
        full += '/';
    full.append(name);
    return full;
}

void walk_tree(const std::string &root, const WalkVisitor &visitor, bool sorted)
{
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    Walker w{visitor, sorted};
    w.visit(fd, root, 0);
}

void rename_watched_dirs(std::map<int, std::string> &dirs, const std::string &from,
                         const std::string &to)
{
    for (auto &[wd, path] : dirs) {
        if (path == from)
            path = to;
        else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
                 path[from.size()] == '/')
            path = to + path.substr(from.size());
    }
}

} // namespace corvane
