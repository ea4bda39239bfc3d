#pragma once
// Files and folders created for the user never overwrite anything and never appear
// half-written under their final name: they are written under a temporary name beside the
// target and then renamed into place with a rename that refuses to replace. When the name
// is taken, or gets taken meanwhile by another writer, the next free "_2", "_3" name is
// used. On failure the temporary entry is removed.

#include <QString>
#include <atomic>
#include <functional>

class QFile;

namespace corvane {

struct Created {
    QString path;  // where the entry now is; empty on failure
    QString error; // why it failed; empty on success
    bool ok() const { return !path.isEmpty() && error.isEmpty(); }
};

// Whether `created` landed under another name than the one asked for.
bool took_other_name(const Created &created, const QString &wanted);

// Writes through `write`, which fills the open temporary file and gives false with a reason
// on failure. `temp_suffix` is ".cvmpart", ".partial" or ".tmp"; the temporary name is the
// target's name plus the suffix, so a reader that lists only finished names never sees it.
using FileWriter = std::function<bool(QFile &out, QString *error)>;
Created safe_create_file(const QString &dest, const FileWriter &write,
                         const QString &temp_suffix = QStringLiteral(".cvmpart"));
Created safe_create_file(const QString &dest, const QByteArray &bytes,
                         const QString &temp_suffix = QStringLiteral(".cvmpart"));

struct CopyOptions {
    bool keep_times = true; // the source's modification (and access) time
    bool keep_mode = true;  // permission bits; set-user/group-id and sticky bits are dropped
    bool sync = true;       // flush to the disk before the rename
    // Called as bytes are copied; returning false cancels the copy.
    std::function<bool(qint64 done, qint64 total)> progress;
};

// Copies `source` to `dest` through a temporary file.
Created safe_copy_file(const QString &source, const QString &dest,
                       const QString &temp_suffix = QStringLiteral(".cvmpart"),
                       const CopyOptions &options = {});

// Copies the contents of an open file to `to` (an open, empty file), keeping times and mode
// as asked; the copy step shared by the safe copy and by folder copies.
bool copy_file_contents(const QString &source, const QString &to, const CopyOptions &options,
                        QString *error);

// Renames a finished temporary file or folder to `dest` without replacing anything. With
// `next_free`, a taken name moves on to the next free "_2" name; without it, a taken name
// is an error (the temporary entry is then left for the caller to remove).
Created place_no_replace(const QString &temp, const QString &dest, bool next_free = true);

// Removes a file, or a folder with everything in it, without following symbolic links.
bool remove_tree(const QString &path);

} // namespace corvane
