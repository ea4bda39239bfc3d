#pragma once
// Small file-system questions that must not follow symbolic links or touch contents.

#include <QString>
#include <optional>

namespace corvane {

// True when a directory entry of that name exists, a dangling symbolic link included.
bool entry_exists(const QString &path);

// Renames `from` to `to` only if `to` does not exist (atomically where the file system
// allows). False with `error` set when the target exists or the rename fails; `err_no`
// receives the system's error number (EEXIST when the name was taken).
bool rename_no_replace(const QString &from, const QString &to, QString *error = nullptr,
                       int *err_no = nullptr);

// What a symbolic link names, as written (not resolved); nothing when `path` is not one.
std::optional<QString> read_symlink(const QString &path);

// Makes `path` a symbolic link to `target` in one step (a temporary link renamed into
// place), replacing a symbolic link that is there. Anything else there (a file, a folder)
// is never replaced: false with the reason, as for any failure.
bool put_symlink(const QString &path, const QString &target, QString *error = nullptr);

// Removes the directory entry itself: a symbolic link goes, never what it points to. A
// folder is refused.
bool remove_entry(const QString &path, QString *error = nullptr);

// True when this process may list the folder: it is opened for reading as a listing would
// be, so the file system (the server, on a share) says, not the mode bits seen here. Can
// wait on a share that does not answer.
bool can_list_folder(const QString &path);

} // namespace corvane
