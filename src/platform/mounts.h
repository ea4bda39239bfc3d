#pragma once
// The mount table: which folders of this machine are network shares. It stands in for
// drive-letter mappings: a cifs/smb3 mount of //server/share at /mnt/p is the share
// \\server\share mapped at /mnt/p; an nfs export server:/export is \\server\export.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace corvane {

struct Mount {
    QString source;      // as listed: //server/share, server:/export, /dev/sda1
    QString mount_point; // escapes decoded
    QString fs_type;
};

// Parses /proc/self/mounts text (octal escapes such as \040 decoded in every field).
std::vector<Mount> parse_mount_table(const QByteArray &text);
// The live table of this process; empty when it cannot be read. Desktop share mounts
// (gvfs: /run/user/<uid>/gvfs/smb-share:server=S,share=X) are listed as shares too.
std::vector<Mount> read_mount_table();
// Only the kernel's table: cheap and never waits on a file system.
std::vector<Mount> read_kernel_mount_table();

// The shares among the entries of a gvfs mount point: "smb-share:server=S,share=X[,...]"
// becomes a mount of //S/X at <gvfs_root>/<entry>.
std::vector<Mount> gvfs_share_mounts(const QString &gvfs_root, const QStringList &entries);

// The mounts the system is told to make (/etc/fstab): comments, swap and entries that are not
// folders left out.
std::vector<Mount> parse_fstab(const QByteArray &text);
std::vector<Mount> read_fstab(const QString &path = QStringLiteral("/etc/fstab"));
// The entry of `fstab` whose mount point holds `local_path` (the longest; "/" never counts)
// when nothing is mounted there now by `live`: the share behind that folder is not connected,
// and what is there is the empty folder of the local disk.
std::optional<Mount> unmounted_fstab_entry(const QString &local_path,
                                           const std::vector<Mount> &fstab,
                                           const std::vector<Mount> &live);

bool is_network_fs(const QString &fs_type);
// The share of a network mount in UNC form (\\server\share), or empty when the mount is
// not a network share.
QString mount_share_unc(const Mount &mount);

} // namespace corvane
