#pragma once
// A top-down folder walk on directory file descriptors: each folder is listed once with
// readdir, its files are handed over with the folder's descriptor so metadata is read with
// one statx relative to it, and symbolic links to folders are never followed.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace corvane {

struct FileMeta {
    int64_t size = 0;
    double modified = 0;
    std::optional<double> created;
    bool is_dir = false;
};

// Metadata of `name` relative to `dirfd` (AT_FDCWD for a full path), following symbolic
// links. `created` is the birth time where the file system keeps one, else the earlier of
// the status-change and modification times. With `cached`, a network file system may answer
// from the attributes its folder listing just brought, instead of asking the server once
// per file. Gives the errno on failure, 0 on success.
int read_meta(int dirfd, const char *name, FileMeta &meta, bool cached = false);

// The creation time of a file from its statx record: the birth time where the file system
// keeps one, else the earlier of the status-change and modification times.
double creation_time(const struct statx &sx);

struct WalkVisitor {
    // A folder was reached; false leaves the walk of this root.
    std::function<bool(const std::string &dir)> on_dir;
    // A file (or a symbolic link to one) of the folder last reached.
    std::function<void(int dirfd, const char *name, const std::string &full)> on_file;
};

// Walks `root` depth-first, a folder before the folders below it, entries in the order
// the file system lists them, or with `sorted` in the byte order of their names (the same
// order on every walk of an unchanged tree, so a walk cut short can be resumed). Folders
// that cannot be listed are skipped silently.
void walk_tree(const std::string &root, const WalkVisitor &visitor, bool sorted = false);

// Watched folders by watch descriptor: a folder moved from `from` to `to` keeps its watches,
// and the paths of it and everything below it follow.
void rename_watched_dirs(std::map<int, std::string> &dirs, const std::string &from,
                         const std::string &to);

// root + "/" + name, without doubling a trailing separator of root.
std::string join_native(const std::string &dir, std::string_view name);

} // namespace corvane
