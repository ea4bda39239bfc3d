/*
 * Copies a folder tree without ever replacing an existing destination. copy_tree_no_replace first
 * lists the whole source with scan. It then rebuilds every entry inside a hidden folder that
 * make_temp_dir creates beside the destination, applies folder modes and times deepest first, and
 * optionally flushes the file system. Finally it moves the temporary folder into place with
 * place_no_replace. Once the temporary folder exists, every failure or cancellation goes through
 * discard, which removes it. Counters in the caller's TreeCopyProgress are updated as entries are
 * copied, and its cancel flag is checked between entries and during file copies.
 */
#include "bim/tree_copy.h"

#include "core/config.h"
#include "core/safe_create.h"
#include "platform/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvane {

namespace {

// Other is any entry that is not a folder, a regular file or a symbolic link; nothing is created
// for it, it is only counted in skipped.
enum class Kind { Dir, File, Link, Other };

// One listed source entry. Entries are kept in scan order, so a folder always comes before
// anything inside it, and the copy loop relies on that to create parents first.
struct Entry {
    std::string rel; // relative to the source root, "/"-separated
    Kind kind = Kind::Other;
    // The full st_mode; only folders get it applied, masked to the permission bits 0777.
    mode_t mode = 0;
    struct timespec atime = {};
    struct timespec mtime = {};
    // Set for regular files only, so summing every entry's size gives the bytes to copy.
    qint64 size = 0;
    std::string link; // a link's target, as written
};

QString errno_text(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Prefixes the message with the relative path; for the root (empty rel) the message stands alone.
// Example: rel "a/b" and "Permission denied" give "a/b: Permission denied".
QString entry_error(const std::string &rel, const QString &what)
{
    return rel.empty() ? what : QString::fromLocal8Bit(rel.c_str()) + QStringLiteral(": ") + what;
}

// With no progress object a copy can never be cancelled.
bool cancelled(const TreeCopyProgress *progress) { return progress && progress->cancel.load(); }

// Lists the folder open as `dir_fd` (taking it over) into `out`, depth first, each folder
// before its contents. Links are listed, never entered.
bool scan(int dir_fd, const std::string &prefix, std::vector<Entry> &out,
          const TreeCopyProgress *progress, QString *error)
{
    // fdopendir takes over the descriptor, and closedir releases it later; only when fdopendir
    // fails must it be closed here.
    DIR *dir = ::fdopendir(dir_fd);
    if (!dir) {
        *error = entry_error(prefix, errno_text(errno));
        ::close(dir_fd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        const struct dirent *d = ::readdir(dir);
        if (!d) {
            if (errno != 0) {
                *error = entry_error(prefix, errno_text(errno));
                ok = false;
            }
            break;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        // A cancel stops listing with ok still true; the caller checks the flag itself and reports
        // Cancelled.
        if (cancelled(progress))
            break;
        Entry e;
        e.rel = prefix.empty() ? std::string(d->d_name) : prefix + '/' + d->d_name;
        struct stat st;
        // The entry is looked up relative to the already open folder and without following links,
        // so a link is described as itself and never as its target.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = entry_error(e.rel, errno_text(errno));
            ok = false;
            break;
        }
        e.mode = st.st_mode;
        e.atime = st.st_atim;
        e.mtime = st.st_mtim;
        if (S_ISDIR(st.st_mode)) {
            e.kind = Kind::Dir;
            // The folder is pushed before its contents are scanned, which gives the parent-first
            // order.
            out.push_back(e);
            // O_NOFOLLOW: a folder swapped for a link since the look above is not entered.
            const int sub =
                ::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                *error = entry_error(e.rel, errno_text(errno));
                ok = false;
                break;
            }
            // A failure deep down sets error and returns false, which ends this loop too;
            // recursion depth equals folder depth.
            ok = scan(sub, e.rel, out, progress, error);
        } else if (S_ISREG(st.st_mode)) {
            e.kind = Kind::File;
            e.size = st.st_size;
            out.push_back(e);
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = Kind::Link;
            // A link's st_size is its target length; 255 is used when it reports 0. One extra byte
            // lets a target that grew fill the buffer completely, which is then detected: st_size
            // 10 gives 11 bytes, and a read of 11 means the link changed.
            std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlinkat(::dirfd(dir), d->d_name, target.data(), target.size());
            if (n < 0 || size_t(n) >= target.size()) {
                *error = entry_error(e.rel, n < 0 ? errno_text(errno)
                                                  : QStringLiteral("link changed while read"));
                ok = false;
                break;
            }
            target.resize(size_t(n));
            e.link = std::move(target);
            out.push_back(e);
        } else {
            out.push_back(e); // Other: counted as skipped
        }
    }
    ::closedir(dir);
    return ok;
}

// Applies the entry's access and modification times; AT_SYMLINK_NOFOLLOW dates a link itself
// rather than its target.
bool set_times(const std::string &path, const Entry &e, int flags)
{
    const struct timespec times[2] = {e.atime, e.mtime};
    return ::utimensat(AT_FDCWD, path.c_str(), times, flags) == 0;
}

// A fresh hidden folder beside `dest`: ".{name}.cvmpart", or a name no other copy uses.
std::string make_temp_dir(const QString &dest, QString *error)
{
    // Example: dest "/p/Proj" tries "/p/.Proj.cvmpart" first, then "/p/.Proj.{pid}-1.cvmpart" and
    // so on, up to 100 names.
    const QFileInfo info(dest);
    const QString base = info.absolutePath() + QStringLiteral("/.") + info.fileName();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp =
            attempt == 0
                ? base + QStringLiteral(".cvmpart")
                : QStringLiteral("%1.%2-%3.cvmpart").arg(base).arg(::getpid()).arg(attempt);
        const QByteArray t = QFile::encodeName(temp);
        // mkdir either makes a new folder or fails, so EEXIST means the name is taken and the next
        // one is tried; any other error stops. An empty result means failure.
        if (::mkdir(t.constData(), 0700) == 0)
            return t.toStdString();
        if (errno != EEXIST) {
            *error = errno_text(errno);
            return {};
        }
    }
    *error = QStringLiteral("no free temporary name beside %1").arg(dest);
    return {};
}

// Removes the partial copy; folders whose modes were already applied may be read-only.
void discard(const std::string &temp, const std::vector<Entry> &entries, bool modes_applied)
{
    // After modes were applied some folders may lack write permission, so the root and every
    // folder are opened up to 0700 before removal.
    if (modes_applied) {
        ::chmod(temp.c_str(), 0700);
        for (const Entry &e : entries) {
            if (e.kind == Kind::Dir)
                ::chmod((temp + '/' + e.rel).c_str(), 0700);
        }
    }
    // A partial copy that cannot be removed is only logged; the caller still gets the original
    // outcome.
    if (!remove_tree(QFile::decodeName(QByteArray::fromStdString(temp))))
        log(QStringLiteral("copy_tree_no_replace error: could not remove %1")
                .arg(QFile::decodeName(QByteArray::fromStdString(temp))));
}

} // namespace

TreeCopyResult copy_tree_no_replace(const QString &source, const QString &dest,
                                    TreeCopyProgress *progress, const TreeCopyOptions &options)
{
    TreeCopyResult result;
    // Only an early answer: the final rename still refuses to replace a folder that appears later.
    if (entry_exists(dest)) {
        result.outcome = TreeCopyOutcome::Exists;
        return result;
    }
    const std::string src_root = QFile::encodeName(source).toStdString();
    struct stat root_st;
    // No O_NOFOLLOW here, so a link given as the source root is followed; the root's stat supplies
    // the modes and times the copy gets at the end.
    const int root_fd = ::open(src_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0 || ::fstat(root_fd, &root_st) != 0) {
        result.error = errno_text(errno);
        if (root_fd >= 0)
            ::close(root_fd);
        return result;
    }
    std::vector<Entry> entries;
    // scan takes over root_fd. Nothing has been created yet, so a failure returns with the default
    // Failed outcome and scan's error.
    if (!scan(root_fd, std::string(), entries, progress, &result.error))
        return result;
    if (cancelled(progress)) {
        result.outcome = TreeCopyOutcome::Cancelled;
        return result;
    }
    // Totals are only known after the full listing; until then the window sees zeros.
    if (progress) {
        qint64 bytes = 0;
        for (const Entry &e : entries)
            bytes += e.size;
        progress->entries_total = qint64(entries.size());
        progress->bytes_total = bytes;
    }

    const std::string temp = make_temp_dir(dest, &result.error);
    if (temp.empty())
        return result;

    CopyOptions file_options;
    file_options.sync = false; // one flush of the whole tree before the rename
    qint64 bytes_before = 0;
    if (progress) {
        // bytes_before holds the sizes of the files already finished, so bytes_done counts up
        // across the whole tree during each file copy; returning false stops that copy when cancel
        // is set.
        file_options.progress = [progress, &bytes_before](qint64 done, qint64) {
            progress->bytes_done = bytes_before + done;
            return !progress->cancel.load();
        };
    }
    // Every exit after the temporary folder exists goes through here. modes_applied tells discard
    // whether folders may already be read-only.
    auto fail = [&](TreeCopyOutcome outcome, const QString &error, bool modes_applied) {
        discard(temp, entries, modes_applied);
        result.outcome = outcome;
        result.error = error;
        return result;
    };

    // Scan order guarantees each parent folder exists before its children are created.
    for (const Entry &e : entries) {
        if (cancelled(progress))
            return fail(TreeCopyOutcome::Cancelled, QString(), false);
        const std::string to = temp + '/' + e.rel;
        switch (e.kind) {
        case Kind::Dir:
            // Folders start at 0700 so they can be filled; their real modes come later.
            if (::mkdir(to.c_str(), 0700) != 0)
                return fail(TreeCopyOutcome::Failed, entry_error(e.rel, errno_text(errno)), false);
            break;
        case Kind::File: {
            // The file is created here, new and with mode 0600, before copy_file_contents fills
            // it.
            const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return fail(TreeCopyOutcome::Failed, entry_error(e.rel, errno_text(errno)), false);
            ::close(fd);
            QString error;
            if (!copy_file_contents(
                    QFile::decodeName(QByteArray::fromStdString(src_root + '/' + e.rel)),
                    QFile::decodeName(QByteArray::fromStdString(to)), file_options, &error)) {
                // A cancel through the progress callback shows up as a copy error, so the flag
                // decides which outcome applies.
                if (cancelled(progress))
                    return fail(TreeCopyOutcome::Cancelled, QString(), false);
                return fail(TreeCopyOutcome::Failed, entry_error(e.rel, error), false);
            }
            // The listed size is added, not the bytes actually written.
            bytes_before += e.size;
            break;
        }
        case Kind::Link:
            // The target is written exactly as it was read, so relative links stay relative.
            if (::symlink(e.link.c_str(), to.c_str()) != 0)
                return fail(TreeCopyOutcome::Failed, entry_error(e.rel, errno_text(errno)), false);
            // Some file systems cannot date a link; the link itself is what matters.
            set_times(to, e, AT_SYMLINK_NOFOLLOW);
            break;
        case Kind::Other:
            ++result.skipped;
            log(QStringLiteral("copy_tree_no_replace: skipped %1 (not a file, folder or link)")
                    .arg(QString::fromLocal8Bit(e.rel.c_str())));
            break;
        }
        // Counted after every entry, skipped ones and links included.
        if (progress) {
            progress->entries_done.fetch_add(1);
            progress->bytes_done = bytes_before;
        }
    }

    // Folders get their modes and times last, deepest first: writing into a folder changes
    // its time, and a read-only folder could not be filled.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Walking the listing backwards puts every folder after all of its descendants.
        if (it->kind != Kind::Dir)
            continue;
        const std::string to = temp + '/' + it->rel;
        if (::chmod(to.c_str(), it->mode & 0777) != 0 || !set_times(to, *it, 0))
            return fail(TreeCopyOutcome::Failed, entry_error(it->rel, errno_text(errno)), true);
    }
    // The temporary folder becomes the copy's root, so it gets the source root's mode and times.
    Entry root;
    root.mode = root_st.st_mode;
    root.atime = root_st.st_atim;
    root.mtime = root_st.st_mtim;
    if (::chmod(temp.c_str(), root.mode & 0777) != 0 || !set_times(temp, root, 0))
        return fail(TreeCopyOutcome::Failed, errno_text(errno), true);

    if (options.sync) {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // syncfs flushes the whole file system that holds the temporary folder, once for all
        // files.
        if (fd < 0 || ::syncfs(fd) != 0) {
            const QString error = errno_text(errno);
            if (fd >= 0)
                ::close(fd);
            return fail(TreeCopyOutcome::Failed, error, true);
        }
        ::close(fd);
    }
    // The last point at which a cancel is honoured; after the rename the copy stands.
    if (cancelled(progress))
        return fail(TreeCopyOutcome::Cancelled, QString(), true);
    if (options.before_place)
        options.before_place();

    const Created placed =
        place_no_replace(QFile::decodeName(QByteArray::fromStdString(temp)), dest, false);
    if (!placed.ok()) {
        // Another process made the folder meanwhile: it is theirs, nothing goes into it.
        const TreeCopyOutcome outcome =
            entry_exists(dest) ? TreeCopyOutcome::Exists : TreeCopyOutcome::Failed;
        return fail(outcome, placed.error, true);
    }
    // Entries without a slash lie directly in the root: "Drawings" is listed, "Drawings/Old" is
    // not.
    for (const Entry &e : entries) {
        if (e.kind == Kind::Dir && e.rel.find('/') == std::string::npos)
            result.top_dirs.append(QFile::decodeName(QByteArray::fromStdString(e.rel)));
    }
    result.outcome = TreeCopyOutcome::Copied;
    return result;
}

bool is_same_or_inside(const QString &path, const QString &folder)
{
    // Makes p absolute and clean, then climbs towards the root until some ancestor exists and can
    // be canonicalised, and appends the missing tail. Example: if only "/d/link" exists and
    // resolves to "/srv/real", then "/d/link/new/x" becomes "/srv/real/new/x".
    auto resolved = [](const QString &p) {
        QString rest;
        QString at = QDir::cleanPath(QDir::current().absoluteFilePath(p));
        while (true) {
            const QString canonical = QFileInfo(at).canonicalFilePath();
            if (!canonical.isEmpty())
                return QDir::cleanPath(canonical + rest);
            const QFileInfo info(at);
            if (info.fileName().isEmpty() || at == QLatin1String("/"))
                return QDir::cleanPath(at + rest);
            rest = QLatin1Char('/') + info.fileName() + rest;
            at = info.absolutePath();
        }
    };
    const QString p = resolved(path);
    const QString f = resolved(folder);
    // Adding the slash keeps "/a/bc" from counting as inside "/a/b"; a folder such as "/" already
    // ends with one.
    return p == f || p.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

} // namespace corvane
