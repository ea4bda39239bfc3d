/*
 * Implements the file-system helpers with POSIX calls on names encoded by QFile::encodeName. lstat
 * is used wherever a symbolic link must be seen as itself rather than followed. Failures go
 * through fail, which turns errno into text and, when asked, hands back the number.
 */
#include "platform/fs.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane {

bool entry_exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace {

// Always returns false, so callers can return its result directly.
bool fail(int e, QString *error, int *err_no)
{
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(e));
    if (err_no)
        *err_no = e;
    return false;
}

} // namespace

bool rename_no_replace(const QString &from, const QString &to, QString *error, int *err_no)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(),
                  1 /* RENAME_NOREPLACE */) == 0)
        return true;
    // Only EINVAL (a file system without the flag) and ENOSYS (a kernel without the call) fall
    // through to the manual route. Any other error, EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno, error, err_no);
#endif
    struct stat st;
    if (::lstat(a.constData(), &st) != 0)
        return fail(errno, error, err_no);
    if (S_ISDIR(st.st_mode)) {
        // Folders cannot be hard-linked. Claiming the name with mkdir is exclusive, and a
        // folder may then be renamed over that empty folder of our own.
        if (::mkdir(b.constData(), 0700) != 0)
            return fail(errno, error, err_no);
        // If the rename fails, the empty folder just claimed is removed again so the name is
        // freed.
        if (::rename(a.constData(), b.constData()) != 0) {
            const int e = errno;
            ::rmdir(b.constData());
            return fail(e, error, err_no);
        }
        return true;
    }
    // File systems without renameat2 (some network mounts): link then unlink never replaces.
    if (::link(a.constData(), b.constData()) != 0)
        return fail(errno, error, err_no);
    ::unlink(a.constData());
    return true;
}

std::optional<QString> read_symlink(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    // The buffer is one byte larger than lstat's size, or 256 bytes when that size is 0. A 10-byte
    // target fits in 11 bytes, giving n = 10 < 11.
    QByteArray buf(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(p.constData(), buf.data(), size_t(buf.size()));
        if (n < 0)
            return std::nullopt;
        // A result that fills the whole buffer may be cut short, so the buffer is doubled and the
        // read retried.
        if (n < buf.size())
            return QFile::decodeName(buf.left(n));
        buf.resize(buf.size() * 2); // grew since the lstat
    }
}

bool put_symlink(const QString &path, const QString &target, QString *error)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 is already there and is not a link").arg(path);
        return false;
    }
    // The process id and a counter shared by all threads make the temporary name unique. The
    // leading dot hides it, and it sits in the target's folder so the rename stays on one file
    // system.
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(path);
    const QByteArray temp =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.%1.cvlink-%2-%3")
                                                    .arg(info.fileName().left(64))
                                                    .arg(::getpid())
                                                    .arg(counter.fetch_add(1)));
    if (::symlink(QFile::encodeName(target).constData(), temp.constData()) != 0)
        return fail(errno, error, nullptr);
    // A look again just before the rename, which would replace a file that came meanwhile
    // (over a folder it fails by itself).
    if (::lstat(p.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        ::unlink(temp.constData());
        if (error)
            *error = QStringLiteral("%1 is already there and is not a link").arg(path);
        return false;
    }
    // rename swaps the new link in atomically, replacing an existing link in place.
    if (::rename(temp.constData(), p.constData()) != 0) {
        const int e = errno;
        ::unlink(temp.constData());
        return fail(e, error, nullptr);
    }
    return true;
}

bool remove_entry(const QString &path, QString *error)
{
    // unlink removes the entry itself; on Linux it refuses a folder.
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return true;
    return fail(errno, error, nullptr);
}

bool can_list_folder(const QString &path)
{
    if (path.isEmpty())
        return false;
    DIR *dir = opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false;
    // Some network file systems only ask the server at the first read.
    errno = 0;
    // readdir returns null with errno still 0 only at the end of the listing. With errno set, the
    // read itself failed.
    const bool listed = readdir(dir) != nullptr || errno == 0;
    closedir(dir);
    return listed;
}

} // namespace corvane
