/*
 * Reads the kernel's mount table and /etc/fstab into Mount records and derives UNC share names
 * from network mounts. parse_mount_table splits whitespace-separated lines and decodes octal
 * escapes, and parse_fstab reuses it and then filters the entries. read_mount_table adds the
 * desktop's SMB shares, which it finds by listing the gvfs FUSE mount point and tags with the fs
 * type "gvfs-smb". is_network_fs accepts that type, so mount_share_unc can turn those entries into
 * \\server\share. unmounted_fstab_entry compares fstab with the live table to find a configured
 * mount that is not connected.
 */
#include "platform/mounts.h"

#include <QDir>
#include <QFile>

namespace corvane {

namespace {

// Replaces a backslash and three octal digits with the byte they give, so "a\040b" becomes "a b"
// and "\134" becomes a backslash. Anything else is copied as it is. Decoding works on bytes and
// converts from UTF-8 only at the end.
QString decode_octal(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char c : digits)
                ok = ok && c >= '0' && c <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

} // namespace

// simplified() collapses runs of spaces and tabs, so split(' ') yields the fields. Blank lines
// (one empty field) and lines with fewer than three fields are skipped. Only source, mount point
// and type are kept, and options and the trailing numbers are dropped.
std::vector<Mount> parse_mount_table(const QByteArray &text)
{
    std::vector<Mount> mounts;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 3 || f[0].isEmpty())
            continue;
        mounts.push_back({decode_octal(f[0]), decode_octal(f[1]), decode_octal(f[2])});
    }
    return mounts;
}

std::vector<Mount> read_kernel_mount_table()
{
    QFile f(QStringLiteral("/proc/self/mounts"));
    // /proc files report size 0: read until the end instead of by size.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    // Reads 16 KiB at a time until read gives 0 at the end or -1 on error. After an error,
    // whatever was read so far is still parsed.
    QByteArray text;
    char buf[16384];
    qint64 n;
    while ((n = f.read(buf, sizeof buf)) > 0)
        text.append(buf, n);
    return parse_mount_table(text);
}

std::vector<Mount> read_mount_table()
{
    // Kernel entries come first and gvfs shares are appended after them. Shares are gathered in a
    // separate vector because inserting into `mounts` during the loop would invalidate the
    // iteration.
    std::vector<Mount> mounts = read_kernel_mount_table();
    std::vector<Mount> shares;
    for (const Mount &m : mounts) {
        if (m.fs_type != QLatin1String("fuse.gvfsd-fuse"))
            continue;
        // The daemon answers this listing itself, without asking any server.
        const QStringList entries =
            QDir(m.mount_point).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const std::vector<Mount> found = gvfs_share_mounts(m.mount_point, entries);
        shares.insert(shares.end(), found.begin(), found.end());
    }
    mounts.insert(mounts.end(), shares.begin(), shares.end());
    return mounts;
}

std::vector<Mount> gvfs_share_mounts(const QString &gvfs_root, const QStringList &entries)
{
    std::vector<Mount> shares;
    for (const QString &entry : entries) {
        if (!entry.startsWith(QLatin1String("smb-share:")))
            continue;
        QString server;
        QString share;
        // mid(10) skips "smb-share:", and the prefixes "server=" and "share=" are 7 and 6
        // characters long. For example, "smb-share:server=nas,share=docs,domain=w" gives
        // //nas/docs mounted at <root>/<that entry>.
        for (const QString &pair : entry.mid(10).split(QLatin1Char(','))) {
            if (pair.startsWith(QLatin1String("server=")))
                server = pair.mid(7);
            else if (pair.startsWith(QLatin1String("share=")))
                share = pair.mid(6);
        }
        if (server.isEmpty() || share.isEmpty())
            continue;
        shares.push_back({QStringLiteral("//%1/%2").arg(server, share),
                          gvfs_root + QLatin1Char('/') + entry, QStringLiteral("gvfs-smb")});
    }
    return shares;
}

std::vector<Mount> parse_fstab(const QByteArray &text)
{
    std::vector<Mount> out;
    for (const Mount &m : parse_mount_table(text)) {
        // The fields of a comment line start with '#'. Mount points that are not absolute, such as
        // "none" for swap, are dropped. Trailing slashes are trimmed so that "/mnt/p/" matches a
        // live "/mnt/p", while a lone "/" is kept.
        if (m.source.startsWith(QLatin1Char('#')) || !m.mount_point.startsWith(QLatin1Char('/')) ||
            m.fs_type == QLatin1String("swap"))
            continue;
        Mount clean = m;
        while (clean.mount_point.size() > 1 && clean.mount_point.endsWith(QLatin1Char('/')))
            clean.mount_point.chop(1);
        out.push_back(clean);
    }
    return out;
}

std::vector<Mount> read_fstab(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 1 MiB, so a longer fstab is cut off there; a file that cannot be opened gives
    // no entries.
    return parse_fstab(f.read(1 << 20));
}

std::optional<Mount> unmounted_fstab_entry(const QString &local_path,
                                           const std::vector<Mount> &fstab,
                                           const std::vector<Mount> &live)
{
    // True for the mount point itself or a path continuing it with '/': "/mnt/p" holds "/mnt/p/x"
    // but not "/mnt/pq". The at() index is in range because startsWith with unequal strings means
    // local_path is longer.
    const auto holds = [&local_path](const QString &mount_point) {
        return local_path == mount_point || (local_path.startsWith(mount_point) &&
                                             local_path.at(mount_point.size()) == QLatin1Char('/'));
    };
    const Mount *best = nullptr;
    // The longest match wins: with /mnt and /mnt/p both listed, /mnt/p/x picks /mnt/p. "/" is
    // skipped because it holds every path.
    for (const Mount &m : fstab)
        if (m.mount_point != QLatin1String("/") && holds(m.mount_point) &&
            (!best || m.mount_point.size() > best->mount_point.size()))
            best = &m;
    if (!best)
        return std::nullopt;
    // Mounted there, or on a folder inside it that holds the path.
    for (const Mount &m : live)
        if (m.mount_point.size() >= best->mount_point.size() && holds(m.mount_point))
            return std::nullopt;
    return *best;
}

bool is_network_fs(const QString &fs_type)
{
    // Exact, case-sensitive match against this list, which includes the "gvfs-smb" type that
    // gvfs_share_mounts assigns.
    static const char *const kinds[] = {"cifs",        "smb3",       "smbfs",       "nfs",
                                        "nfs4",        "ncpfs",      "afs",         "ceph",
                                        "glusterfs",   "fuse.sshfs", "fuse.rclone", "davfs",
                                        "fuse.davfs2", "9p",         "gvfs-smb"};
    for (const char *k : kinds)
        if (fs_type == QLatin1String(k))
            return true;
    return false;
}

QString mount_share_unc(const Mount &m)
{
    if (!is_network_fs(m.fs_type))
        return QString();
    // "//nas/docs/" becomes "\\nas\docs" and "nas:/export/home/" becomes "\\nas\export\home". A
    // source with no colon, a leading colon, or a slash before the colon (such as a device path)
    // gives an empty result. The trailing trim stops at two characters, so a bare "\\" stays as it
    // is.
    QString src = m.source;
    if (src.startsWith(QLatin1String("//")) || src.startsWith(QLatin1String("\\\\"))) {
        src.replace(QLatin1Char('/'), QLatin1Char('\\'));
    } else {
        // server:/export -> \\server\export
        const qsizetype colon = src.indexOf(QLatin1Char(':'));
        // No host, or one with a path separator in it: not a share of the form host:/export.
        if (colon <= 0 || src.left(colon).contains(QLatin1Char('/')) ||
            src.left(colon).contains(QLatin1Char('\\')))
            return QString();
        QString path = src.mid(colon + 1);
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        while (path.startsWith(QLatin1Char('\\')))
            path.remove(0, 1);
        src = QLatin1String("\\\\") + src.left(colon) + QLatin1Char('\\') + path;
    }
    while (src.endsWith(QLatin1Char('\\')) && src.size() > 2)
        src.chop(1);
    return src;
}

} // namespace corvane
