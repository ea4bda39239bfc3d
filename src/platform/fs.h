#pragma once
// Small file-system questions that must not follow symbolic links or touch contents.

#include <QString>

namespace corvane {

// True when a directory entry of that name exists, a dangling symbolic link included.
bool entry_exists(const QString &path);

// Renames `from` to `to` only if `to` does not exist (atomically where the file system
// allows). False with `error` set when the target exists or the rename fails; `err_no`
// receives the system's error number (EEXIST when the name was taken).
bool rename_no_replace(const QString &from, const QString &to, QString *error = nullptr,
                       int *err_no = nullptr);

// True when this process may list the folder: it is opened for reading as a listing would
// be, so the file system (the server, on a share) says, not the mode bits seen here. Can
// wait on a share that does not answer.
bool can_list_folder(const QString &path);

} // namespace corvane
