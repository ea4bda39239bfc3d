#pragma once
// The mount table: which folders of this machine are network shares. It stands in for
// drive-letter mappings: a cifs/smb3 mount of //server/share at /mnt/p is the share
// \\server\share mapped at /mnt/p; an nfs export server:/export is \\server\export.

#include <QString>
#include <vector>

namespace corvane {

struct Mount {
    QString source;      // as listed: //server/share, server:/export, /dev/sda1
    QString mount_point; // escapes decoded
    QString fs_type;
};

// Parses /proc/self/mounts text (octal escapes such as \040 decoded in every field).
std::vector<Mount> parse_mount_table(const QByteArray &text);
// The live table of this process; empty when it cannot be read.
std::vector<Mount> read_mount_table();

bool is_network_fs(const QString &fs_type);
// The share of a network mount in UNC form (\\server\share), or empty when the mount is
// not a network share.
QString mount_share_unc(const Mount &mount);

} // namespace corvane
