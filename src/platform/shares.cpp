/*
 * Maps UNC share names to local mount points or drive letters, using a list built from the mount
 * table. share_map_from_mounts turns mounts into a ShareMap with one entry per share. Each
 * resolver has an overload that takes such a map and one that rebuilds it from the live mount
 * table on every call. A failed read is logged and yields an empty map, so the path comes back
 * unchanged. share_address_unc instead recognises shares written as smb URLs or desktop mount
 * folders.
 */
#include "platform/shares.h"

#include "platform/diagnostics.h"
#include "platform/paths.h"

#include <QUrl>
#include <algorithm>

namespace corvane {

ShareMap share_map_from_mounts(const std::vector<Mount> &mounts)
{
    ShareMap map;
    for (const Mount &m : mounts) {
        const QString unc = mount_share_unc(m);
        if (unc.isEmpty())
            continue;
        auto it = std::find_if(map.begin(), map.end(), [&](const ShareEntry &e) {
            return e.unc.compare(unc, Qt::CaseInsensitive) == 0;
        });
        // A later mount of the same share replaces the local place but keeps the entry's first
        // position and its first spelling of the UNC.
        if (it != map.end())
            it->local = m.mount_point;
        else
            map.push_back({unc, m.mount_point});
    }
    return map;
}

ShareMap _build_unc_to_drive_map()
{
    try {
        // Any exception while reading the table is logged and becomes an empty map, so callers
        // resolve nothing.
        return share_map_from_mounts(read_mount_table());
    } catch (const std::exception &e) {
        diagnostic(QStringLiteral("_build_unc_to_drive_map error: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

QString resolve_to_mapped_drive(const QString &path, const ShareMap &shares)
{
    if (path.isEmpty() || !path.startsWith(QLatin1String("\\\\")))
        return path;
    QString trimmed = path;
    // Trailing backslashes are dropped so that a share written with a final backslash still
    // matches the share itself.
    while (trimmed.endsWith(QLatin1Char('\\')))
        trimmed.chop(1);
    const QString lower = trimmed.toLower();
    const ShareEntry *best = nullptr;
    for (const ShareEntry &entry : shares) {
        const QString share = entry.unc.toLower();
        // A match must end at a component boundary: share "\\srv\data" matches "\\srv\data\x" but
        // not "\\srv\database". The longest matching share wins.
        const bool match = lower == share || lower.startsWith(share + QLatin1Char('\\'));
        if (match && (!best || entry.unc.size() > best->unc.size()))
            best = &entry;
    }
    if (!best)
        return path;
    // The remainder keeps the caller's letter case. Example: with "\\srv\data" on "/mnt/data",
    // "\\SRV\data\x\y" gives "/mnt/data/x/y"; with it on "Z:" the result is "Z:\x\y".
    QString rest = trimmed.mid(best->unc.size());
    if (best->local.startsWith(QLatin1Char('/')))
        rest.replace(QLatin1Char('\\'), QLatin1Char('/')); // a mount point takes native separators
    return best->local + rest;
}

QString resolve_to_mapped_drive(const QString &path)
{
    try {
        return resolve_to_mapped_drive(path, _build_unc_to_drive_map());
    } catch (const std::exception &e) {
        diagnostic(QStringLiteral("resolve_to_mapped_drive error: ") + QString::fromUtf8(e.what()));
        return path;
    }
}

QString resolve_to_unc(const QString &path, const ShareMap &shares)
{
    if (path.isEmpty())
        return path;
    if (path.startsWith(QLatin1String("\\\\")))
        return normalize_windows_path(path);
    if (has_drive_letter(path)) {
        // A drive letter names a mapping only on the machine that made it.
        for (const ShareEntry &entry : shares)
            if (entry.local.compare(path.left(2), Qt::CaseInsensitive) == 0)
                return normalize_windows_path(entry.unc + QLatin1Char('\\') + path.mid(2));
        return path;
    }
    // A relative POSIX path is never matched against a mount point and comes back unchanged.
    if (!path.startsWith(QLatin1Char('/')))
        return path;
    const QString norm = normalize_posix_path(path);
    const ShareEntry *best = nullptr;
    for (const ShareEntry &entry : shares) {
        const QString &mp = entry.local;
        // The mount point must be followed by '/' in the path, so "/mnt/data2" is not inside
        // "/mnt/data", and "/" matches only exactly. This side compares case-sensitively, unlike
        // the UNC side.
        const bool inside = norm == mp || (norm.startsWith(mp) && mp != QLatin1String("/") &&
                                           norm.at(mp.size()) == QLatin1Char('/'));
        if (inside && (!best || mp.size() > best->local.size()))
            best = &entry;
    }
    if (!best)
        return path;
    // normalize_windows_path turns the remainder's slashes into backslashes and drops the doubled
    // one: "/mnt/data/x" gives "\\srv\data\x".
    return normalize_windows_path(best->unc + QLatin1Char('\\') + norm.mid(best->local.size()));
}

QString resolve_to_unc(const QString &path)
{
    try {
        return resolve_to_unc(path, _build_unc_to_drive_map());
    } catch (const std::exception &e) {
        diagnostic(QStringLiteral("resolve_to_unc error: ") + QString::fromUtf8(e.what()));
        return path;
    }
}

QString share_address_unc(const QString &path)
{
    // A UNC path is returned as given, not normalised.
    if (path.startsWith(QLatin1String("\\\\")))
        return path;
    QString rest;
    if (path.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive)) {
        const QUrl url(path);
        rest = url.host() + QLatin1Char('/') + url.path(QUrl::FullyDecoded);
    } else if (path.startsWith(QLatin1String("smb:/"), Qt::CaseInsensitive)) {
        // mid(4) keeps the single slash, so "smb:/srv/share" becomes "//srv/share" and splits like
        // the full URL form.
        rest = QLatin1Char('/') + path.mid(4);
    } else {
        const qsizetype at = path.indexOf(QLatin1String("/gvfs/smb-share:"));
        if (at < 0)
            return QString();
        // root ends just before the slash that follows "gvfs", and entry is the "smb-share:"
        // folder name up to the next slash or the end.
        const QString root = path.left(at + 5);
        const qsizetype end = path.indexOf(QLatin1Char('/'), at + 6);
        const QString entry = path.mid(at + 6, end < 0 ? -1 : end - at - 6);
        const std::vector<Mount> found = gvfs_share_mounts(root, {entry});
        if (found.empty())
            return QString();
        QString unc = mount_share_unc(found.front());
        if (end >= 0)
            unc += QString(path.mid(end)).replace(QLatin1Char('/'), QLatin1Char('\\'));
        while (unc.endsWith(QLatin1Char('\\')))
            unc.chop(1);
        return unc;
    }
    // "//server/share/rest" -> \\server\share\rest
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return QString();
    return QLatin1String("\\\\") + parts.join(QLatin1Char('\\'));
}

} // namespace corvane
