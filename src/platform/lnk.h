#pragma once
// Windows shortcut files (.lnk, the published MS-SHLLINK binary format): our own reader
// and writer. The reader takes untrusted bytes: damaged or hostile input gives a clean
// failure, never a crash, an over-read or a hang.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace corvane {

// Shortcut files larger than this are refused unread; Windows' own are a few KiB.
inline constexpr qint64 MAX_SHELL_LINK_BYTES = 1 << 20;

struct ShellLink {
    QString target; // target path: C:\..., \\server\share\..., or a native path
    QString arguments;
    QString working_dir;
    QString description;
    QString icon_location; // icon file path; empty for none
    int icon_index = 0;
    bool target_is_dir = false; // the target is a folder (header attributes, ID list)
    // The target relative to the shortcut's own folder (".\a.txt", "..\x"), Windows' last
    // resort when the target moved together with the shortcut. Written when set.
    QString relative_path;

    // Filled by the reader only: what each part of the file says about the target. `target`
    // is the first of local_path, network_path, id_list_path, environment_path that is set.
    struct Sources {
        QString local_path;       // link info: local base path + common path suffix
        QString network_path;     // link info: \\server\share + common path suffix
        QString id_list_path;     // rebuilt from the item ID list
        QString environment_path; // environment-variables block, unexpanded
        quint32 drive_type = 0;   // link info volume: 3 fixed, 4 remote, ...; 0 without one
    } sources;
};

// A shortcut file's name: ends in .lnk, in any letter case.
inline bool is_shortcut_file_name(const QString &name)
{
    return name.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive);
}

// Decodes shortcut bytes. On failure gives nothing and a short reason in `error`. A file
// that is well formed but names no target gives a link with an empty `target`.
std::optional<ShellLink> parse_shell_link(const QByteArray &bytes, QString *error = nullptr);
// Encodes a shortcut the way Windows itself writes one (`sources` is ignored). The target is
// a drive path, a UNC path, a native absolute path or empty. Gives an empty array, with the
// reason in `error`, for a link that cannot be encoded (relative target, string too long).
QByteArray build_shell_link(const ShellLink &link, QString *error = nullptr);

// File forms. Reading refuses files over MAX_SHELL_LINK_BYTES and resolves a link that names
// only a relative path against the shortcut's folder. Writing replaces an existing file
// through a temporary file renamed into place; for a native target without
// `relative_path` it records the target's path relative to the shortcut.
std::optional<ShellLink> read_shell_link(const QString &path, QString *error = nullptr);
bool write_shell_link(const QString &path, const ShellLink &link, QString *error = nullptr);
// The bytes write_shell_link writes for `link` at `path`.
QByteArray shell_link_file_bytes(const QString &path, const ShellLink &link,
                                 QString *error = nullptr);
// As write_shell_link, but leaves a file that already holds exactly those bytes untouched
// (its modification time too); `written` says whether the file was replaced.
bool update_shell_link(const QString &path, const ShellLink &link, QString *error = nullptr,
                       bool *written = nullptr);

} // namespace corvane
