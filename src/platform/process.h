#pragma once
// Processes of this machine: the running executable and the process list, read from /proc.

#include <QString>
#include <optional>

namespace corvane {

// Full path of the running executable.
QString executable_path();

// The image name of a live process (its command name, and the file name of the program it
// was started from), or nothing when no such process runs (gone, or a zombie).
std::optional<QString> process_image_name(qint64 pid);

qint64 current_pid();

// The user's home folder: HOME when set, else the account's home; cleaned.
QString home_folder();

// The user's account name: USERNAME (set on Windows, and by some Linux sessions), else USER,
// LOGNAME, else the name of the account this process runs as; trimmed; empty when none.
QString account_user_name();
// The login name of the account this process runs as (the password database); empty when
// it has none.
QString account_name();

} // namespace corvane
