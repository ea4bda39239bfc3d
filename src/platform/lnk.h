#pragma once
// Windows shortcut files (.lnk, the published MS-SHLLINK binary format): our own reader
// and writer. The reader takes untrusted bytes: damaged or hostile input gives a clean
// failure, never a crash, an over-read or a hang.

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane {

struct ShellLink {
    QString target;        // target path: C:\..., \\server\share\..., or a native path
    QString arguments;
    QString working_dir;
    QString description;
    QString icon_location; // icon file path; empty for none
    int icon_index = 0;
    bool target_is_dir = false; // the target is a folder (header attributes, ID list)
};

// Decodes shortcut bytes. On failure gives nothing and a short reason in `error`.
std::optional<ShellLink> parse_shell_link(const QByteArray &bytes, QString *error = nullptr);
// Encodes a shortcut the way Windows itself writes one.
QByteArray build_shell_link(const ShellLink &link);

// File forms. Reading refuses files over 1 MiB. Writing replaces an existing file through
// a temporary file renamed into place.
std::optional<ShellLink> read_shell_link(const QString &path, QString *error = nullptr);
bool write_shell_link(const QString &path, const ShellLink &link, QString *error = nullptr);

} // namespace corvane
