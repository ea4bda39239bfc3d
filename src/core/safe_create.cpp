/*
 * Creates and copies files so that nothing existing is overwritten and nothing half-written ever
 * shows under the final name. safe_create_file and safe_copy_file each reserve a fresh temporary
 * file beside the target with open_temp. They fill it through the caller's writer or
 * copy_file_contents, push it to disk, and hand it to finish. finish renames it with
 * place_no_replace and deletes the temporary on failure. place_no_replace moves on to the next
 * free name when another writer takes the target first. remove_tree deletes a file or a whole
 * folder without following symbolic links.
 */
#include "core/safe_create.h"

#include "core/lifecycle.h"
#include "platform/paths.h"
#include "platform/fs.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Callers pass errno straight after the failing call, before anything else can change it.
QString errno_text(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// A fresh temporary file beside `dest`; the plain name first, then one no other writer of
// this process or another can be using.
QString open_temp(const QString &dest, const QString &suffix, QFile &file, QString *error)
{
    // Shared by every call in this process, so two threads retrying beside the same target get
    // different numbers. The process id in the name keeps other processes apart.
    static std::atomic<int> counter{0};
    // Up to 100 names are tried, and only EEXIST moves on to the next one. For dest /a/b.txt and
    // suffix .cvmpart the first try is /a/b.txt.cvmpart, and later ones look like
    // /a/b.txt.1234-0.cvmpart.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp = attempt == 0 ? dest + suffix
                                          : QStringLiteral("%1.%2-%3%4")
                                                .arg(dest)
                                                .arg(::getpid())
                                                .arg(counter.fetch_add(1))
                                                .arg(suffix);
        // O_CREAT with O_EXCL fails with EEXIST rather than opening an existing file, so the
        // temporary is always one this call made.
        const int fd = ::open(QFile::encodeName(temp).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = errno_text(errno);
            return QString();
        }
        // The name first: QFile ignores a new name while it is open.
        file.setFileName(temp);
        // AutoCloseHandle gives the descriptor to the QFile. If open fails the descriptor is still
        // ours, so it is closed and the empty file removed here.
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            ::unlink(QFile::encodeName(temp).constData());
            *error = file.errorString();
            return QString();
        }
        // No setFileName here: on an open QFile it closes the file.
        return temp;
    }
    *error = QStringLiteral("no free temporary name beside %1").arg(dest);
    return QString();
}

// With next_free, a taken name yields the next free name instead of a failure. On failure the
// temporary is deleted so nothing stays beside the target.
Created finish(const QString &temp, const QString &dest)
{
    Created placed = place_no_replace(temp, dest, true);
    if (!placed.ok())
        ::unlink(QFile::encodeName(temp).constData());
    return placed;
}

} // namespace

// Only a successful result can report another name; both sides go through normalize_path before
// comparing.
bool took_other_name(const Created &created, const QString &wanted)
{
    return created.ok() && normalize_path(created.path) != normalize_path(wanted);
}

Created place_no_replace(const QString &temp, const QString &dest, bool next_free)
{
    // The first try uses `dest` itself, and only EEXIST leads to a new name. After 1000 rounds it
    // gives up.
    QString target = dest;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QString error;
        int e = 0;
        if (rename_no_replace(temp, target, &error, &e))
            return {target, QString()};
        if (e != EEXIST || !next_free)
            return {QString(), error};
        // Another writer won the name; take the next one that is free now, and try again
        // if someone wins that one too.
        target = _unique_dest(parent_path(dest), last_component(dest));
    }
    return {QString(), QStringLiteral("no free name for %1").arg(dest)};
}

// The writer fills the file, flush moves QFile's buffer to the descriptor, and fsync puts it on
// disk. Only after close is it renamed, so the final name never holds unwritten data. A
// std::exception thrown by the writer counts as a failure with its message.
Created safe_create_file(const QString &dest, const FileWriter &write, const QString &temp_suffix)
{
    QFile file;
    QString error;
    const QString temp = open_temp(dest, temp_suffix, file, &error);
    if (temp.isEmpty())
        return {QString(), error};
    bool ok = false;
    try {
        ok = write(file, &error);
    } catch (const std::exception &ex) {
        error = QString::fromUtf8(ex.what());
    }
    if (ok && !file.flush()) {
        ok = false;
        error = file.errorString();
    }
    if (ok && ::fsync(file.handle()) != 0) {
        ok = false;
        error = errno_text(errno);
    }
    file.close();
    // A writer that returns false without a reason still gets a message, so the result carries an
    // error as well as an empty path.
    if (!ok) {
        ::unlink(QFile::encodeName(temp).constData());
        return {QString(),
                error.isEmpty() ? QStringLiteral("the file could not be written") : error};
    }
    return finish(temp, dest);
}

// A short write counts as a failure.
Created safe_create_file(const QString &dest, const QByteArray &bytes, const QString &temp_suffix)
{
    return safe_create_file(
        dest,
        [&bytes](QFile &out, QString *error) {
            if (out.write(bytes) == bytes.size())
                return true;
            *error = out.errorString();
            return false;
        },
        temp_suffix);
}

// Opens `to` without O_CREAT, so a missing `to` fails. Only a regular source is accepted. On any
// failure both descriptors are closed and `to` is left for the caller to remove.
bool copy_file_contents(const QString &source, const QString &to, const CopyOptions &options,
                        QString *error)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = errno_text(errno);
        return false;
    }
    struct stat st {};
    const int stat_result = ::fstat(in, &st);
    if (stat_result != 0 || !S_ISREG(st.st_mode)) {
        *error = stat_result != 0 ? errno_text(errno) : QStringLiteral("not a regular file");
        ::close(in);
        return false;
    }
    // No O_TRUNC for the fresh files copies go into: on ext4 a truncation, even of an empty
    // file, makes the close start writing back at once, which doubles the time of a copy of
    // many small files.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CLOEXEC);
    struct stat out_st {};
    // An empty target is left as it is. One holding bytes is cut to zero, so no old bytes remain
    // after the copied ones.
    if (out < 0 || ::fstat(out, &out_st) != 0 || (out_st.st_size > 0 && ::ftruncate(out, 0) != 0)) {
        *error = errno_text(errno);
        if (out >= 0)
            ::close(out);
        ::close(in);
        return false;
    }
    auto give_up = [&](const QString &why) {
        *error = why;
        ::close(in);
        ::close(out);
        return false;
    };

    // The size at the start is what progress gets as the total. A source that grows while it is
    // copied is read to its end, so `done` can pass `total`.
    const qint64 total = st.st_size;
    qint64 done = 0;
    // copy_file_range copies inside the kernel, up to 8 MiB per call. If it is refused before any
    // byte has moved, the loop falls back to read and write with a 1 MiB buffer. After that point
    // the same errors are failures.
    bool kernel_copy = true;
    static constexpr size_t CHUNK = 8 << 20;
    QByteArray buffer;
    while (true) {
        ssize_t n = -1;
        if (kernel_copy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, CHUNK, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                 errno == EBADF) &&
                done == 0) {
                kernel_copy = false;
                continue;
            }
        } else {
            if (buffer.isEmpty())
                buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), size_t(buffer.size()));
            // A write may take fewer bytes than asked, so the rest is written in further calls. A
            // write interrupted by a signal is retried.
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::write(out, buffer.constData() + written, size_t(n - written));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return give_up(errno_text(errno));
                }
                written += w;
            }
        }
        // Serves both paths: an interrupted call is retried, any other error ends the copy, and 0
        // means the end of the source.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return give_up(errno_text(errno));
        }
        if (n == 0)
            break;
        done += n;
        if (options.progress && !options.progress(done, total))
            return give_up(QStringLiteral("cancelled"));
    }
    // The mask keeps only the read, write and execute bits.
    if (options.keep_mode && ::fchmod(out, st.st_mode & 0777) != 0)
        return give_up(errno_text(errno));
    if (options.keep_times) {
        // futimens takes the access time first, then the modification time, both with nanoseconds.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0)
            return give_up(errno_text(errno));
    }
    if (options.sync && ::fsync(out) != 0)
        return give_up(errno_text(errno));
    ::close(in);
    // The close of the target is checked because a delayed write error can surface there.
    if (::close(out) != 0) {
        *error = errno_text(errno);
        return false;
    }
    return true;
}

Created safe_copy_file(const QString &source, const QString &dest, const QString &temp_suffix,
                       const CopyOptions &options)
{
    QFile file;
    QString error;
    const QString temp = open_temp(dest, temp_suffix, file, &error);
    if (temp.isEmpty())
        return {QString(), error};
    // open_temp only reserves the name here; copy_file_contents reopens the file by name.
    file.close();
    if (!copy_file_contents(source, temp, options, &error)) {
        ::unlink(QFile::encodeName(temp).constData());
        return {QString(), error};
    }
    return finish(temp, dest);
}

namespace {
// remove() deletes a file or an empty folder. A nonzero result stops the walk and makes nftw fail.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}
} // namespace

// A path that does not exist counts as removed. lstat does not follow links, so a link to a folder
// is unlinked rather than walked. FTW_DEPTH visits entries before their folder, so each folder is
// empty when it is removed. FTW_PHYS does not follow links, and 32 caps the descriptors nftw keeps
// open.
bool remove_tree(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(p.constData()) == 0;
    return ::nftw(p.constData(), remove_entry, 32, FTW_DEPTH | FTW_PHYS) == 0;
}

} // namespace corvane
