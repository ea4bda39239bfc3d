#pragma once
// Translation between a network share's UNC path (\\server\share, as colleagues and Windows
// machines name it) and where the share is mounted on this machine.

#include "platform/mounts.h"

#include <QString>
#include <vector>

namespace corvane {

// A network share (UNC form as mounted, no trailing backslash) and where it is reachable
// here: a drive letter such as Z: on Windows, a mount point on this machine. Shares are
// matched ignoring case; several mounts of one share: the last listed wins.
struct ShareEntry {
    QString unc;
    QString local;
};
using ShareMap = std::vector<ShareEntry>;
ShareMap share_map_from_mounts(const std::vector<Mount> &mounts);
ShareMap _build_unc_to_drive_map();

// UNC path under a mapped share -> the local form (longest share wins); else unchanged.
QString resolve_to_mapped_drive(const QString &path, const ShareMap &shares);
QString resolve_to_mapped_drive(const QString &path);
// Local path on a mapped share -> its UNC form, so it opens on another machine; a UNC path
// comes back normalised; anything else unchanged.
QString resolve_to_unc(const QString &path, const ShareMap &shares);
QString resolve_to_unc(const QString &path);

// The UNC form of a path that names a share by its address rather than by a folder of this
// machine: \\server\share\... itself, smb://server/share/... (also as "smb:/" after a path
// normalisation ate a slash), and a desktop share mount's folder
// (.../gvfs/smb-share:server=S,share=X/...), which is only there while it is mounted. Empty
// for any other path.
QString share_address_unc(const QString &path);

} // namespace corvane
