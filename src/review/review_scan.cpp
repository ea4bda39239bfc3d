/*
 * Turns a folder into the rows that the Re-View pane and window show. read_folder lists one level
 * with opendir and readdir, and sort_entries orders it. list_review_folder or list_drawings then
 * filter the entries and attach to each file the FileLook that look_of derives from its name
 * alone; row_status reduces a FileLook to a dot and a short text. Both listings poll an optional
 * cancelled callback between entries and return a partial listing once it answers true. The share
 * map used for shortcut targets is built lazily, at most once per listing.
 */
#include "review/review_scan.h"

#include "bim/bim_decode.h"
#include "bim/revision.h"
#include "core/config.h"
#include "core/locations.h"
#include "platform/paths.h"
#include "core/shortcuts.h"
#include "platform/lnk.h"
#include "platform/shares.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>

namespace corvane {

const QStringList DRAWING_EXTS = {
    QStringLiteral(".pdf"),  QStringLiteral(".dwg"),  QStringLiteral(".dxf"),
    QStringLiteral(".rvt"),  QStringLiteral(".ifc"),  QStringLiteral(".nwc"),
    QStringLiteral(".dwf"),  QStringLiteral(".dgn"),  QStringLiteral(".jpg"),
    QStringLiteral(".jpeg"), QStringLiteral(".png"),  QStringLiteral(".tiff"),
    QStringLiteral(".bmp"),  QStringLiteral(".docx"), QStringLiteral(".doc"),
    QStringLiteral(".xlsx"), QStringLiteral(".xls"),  QStringLiteral(".pptx"),
    QStringLiteral(".ppt"),  QStringLiteral(".msg"),  QStringLiteral(".eml"),
};

bool is_drawing_name(const QString &name)
{
    // QStringList::contains is case-sensitive here, so "Plan.PDF" only matches because the
    // extension is lowered first.
    const QString ext = split_last_extension(name).extension.toLower();
    // A name with no extension is never a drawing, whatever the list holds.
    return !ext.isEmpty() && DRAWING_EXTS.contains(ext);
}

QString watched_folder(const Json &config)
{
    const QString inbox = json_member_text(config, "bim_inbox").trimmed();
    // A value of only white space counts as unset, so "  " falls back to the repository folder; a
    // set value is normalised but not checked for existence.
    return inbox.isEmpty() ? RECORVANE_REPO_DIR() : normalize_path(inbox);
}

QString review_path_key(const QString &path) { return normalize_path(path); }

FileLook look_of(const QString &name)
{
    FileLook look;
    // The stem is set before decoding so that a throwing decoder still leaves a readable line,
    // with has_code false and rev empty. If revision_full throws after decode_filename succeeded,
    // the decoded line and has_code stay and only the revision fields keep their defaults.
    look.readable = split_last_extension(name).stem;
    try {
        const DecodedName decoded = decode_filename(name);
        look.readable = decoded.line;
        look.has_code = decoded.has_code;
        const RevisionInfo rev = revision_full(name);
        look.rev = rev.token;
        look.state = rev.state;
        look.conforms = rev.conforms;
    } catch (const std::exception &e) {
        log(QStringLiteral("decode_filename error: ") + QString::fromUtf8(e.what()));
    }
    return look;
}

RowStatus row_status(const FileLook &look)
{
    // The checks run in order, so a missing code wins over a missing revision. Example: has_code
    // with rev "P03", empty state and conforms false gives an orange dot and "P03 — revision not
    // standard".
    if (!look.has_code)
        return {QStringLiteral("🔴"), QStringLiteral("No BIM code recognised")};
    if (look.rev.isEmpty())
        return {QStringLiteral("🟠"), QStringLiteral("No revision found")};
    const QString state =
        look.state.isEmpty() ? QStringLiteral("revision not standard") : look.state;
    return {look.conforms ? QStringLiteral("🟢") : QStringLiteral("🟠"),
            look.rev + QStringLiteral(" — ") + state};
}

namespace {

struct RawEntry {
    QString name;
    // True when the entry is or resolves to a directory; every other kept entry is a regular file.
    bool folder = false;
};

// One level of the folder, without "." and "..". Entry types come from the listing where
// the file system gives them, so a large folder on a share costs no stat per entry.
std::optional<std::vector<RawEntry>> read_folder(const QString &folder, QString *error,
                                                 const std::function<bool()> &cancelled)
{
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    std::vector<RawEntry> out;
    // readdir returns null both at the end and on error, and only errno tells them apart. It is
    // cleared before the loop and after each entry, including after a failed stat, so a non-zero
    // value at the end comes from readdir itself.
    errno = 0;
    int n = 0;
    while (const dirent *d = ::readdir(dir)) {
        const char *raw = d->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        // The callback is asked only once every 256 entries, to keep its cost low on large
        // folders; breaking keeps the entries gathered so far.
        if (cancelled && (++n % 256) == 0 && cancelled())
            break;
        unsigned char type = d->d_type;
        // stat follows links, so a link to a folder lists as a folder. Sockets, pipes and devices
        // map to DT_UNKNOWN and are dropped below.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st {};
            const QByteArray full = native + '/' + raw;
            if (::stat(full.constData(), &st) != 0) {
                errno = 0;
                continue; // a dangling link or an entry that went meanwhile
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR || type == DT_REG)
            out.push_back({QFile::decodeName(raw), type == DT_DIR});
        errno = 0;
    }
    // Saved before closedir, which may itself change errno.
    const int read_errno = errno;
    ::closedir(dir);
    if (read_errno != 0) {
        *error = QString::fromLocal8Bit(std::strerror(read_errno));
        return std::nullopt;
    }
    return out;
}

// By lower-cased name, folders first; equal names keep the listing's order.
void sort_entries(std::vector<RawEntry> &entries)
{
    // Each lower-cased key is computed once per entry rather than once per comparison. With a
    // folder "b" and a file "A.pdf", "b" still comes first.
    std::vector<std::pair<QString, RawEntry>> keyed;
    keyed.reserve(entries.size());
    for (RawEntry &e : entries)
        keyed.emplace_back(e.name.toLower(), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.second.folder != b.second.folder)
            return a.second.folder;
        return a.first < b.first;
    });
    entries.clear();
    for (auto &k : keyed)
        entries.push_back(std::move(k.second));
}

QString folder_path_join(const QString &folder, const QString &name)
{
    // Avoids a doubled slash when the folder is a root such as "/".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool is_missing_folder(const QString &folder)
{
    struct stat st {};
    // A path that exists but is not a directory also counts as missing.
    return ::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode);
}

QString mapped_target(const QString &shortcut_path, const ShareMap &shares)
{
    const QString target = resolve_lnk_unc_first(shortcut_path);
    // An unreadable shortcut resolves to itself, so the row still points at something that exists.
    return target.isEmpty() ? shortcut_path : resolve_to_mapped_drive(target, shares);
}

} // namespace

QString shortcut_row_target(const QString &shortcut_path)
{
    // Builds a fresh share map on every call, unlike the listing, which reuses one.
    return mapped_target(shortcut_path, _build_unc_to_drive_map());
}

ReviewListing list_review_folder(const QString &folder, const std::function<bool()> &cancelled)
{
    ReviewListing listing;
    // Checked before reading, so a missing folder reports NotFound rather than Unreadable.
    if (folder.isEmpty() || is_missing_folder(folder)) {
        listing.status = ReviewListing::NotFound;
        return listing;
    }
    std::optional<std::vector<RawEntry>> raw = read_folder(folder, &listing.error, cancelled);
    if (!raw) {
        listing.status = ReviewListing::Unreadable;
        return listing;
    }
    sort_entries(*raw);
    std::optional<ShareMap> shares; // read once, and only when a shortcut needs it
    for (const RawEntry &e : *raw) {
        // Applies to folders as well as files.
        if (e.name.startsWith(QLatin1Char('.')) || e.name.startsWith(QLatin1Char('$')))
            continue;
        const QString path = folder_path_join(folder, e.name);
        if (e.folder) {
            listing.entries.push_back({true, path, e.name, {}});
            continue;
        }
        // Asked only for files, after the folders of this listing have already been added.
        if (cancelled && cancelled())
            return listing;
        ReviewEntry file{false, path, e.name, {}};
        if (is_shortcut_file_name(e.name)) {
            if (!shares)
                shares = _build_unc_to_drive_map();
            file.path = mapped_target(path, *shares);
            // The shown name becomes the target's last component, so look_of decodes the drawing's
            // name rather than the shortcut's; an empty component keeps the shortcut name.
            if (file.path != path) {
                const QString target_name = last_component(file.path);
                if (!target_name.isEmpty())
                    file.name = target_name;
            }
        }
        file.look = look_of(file.name);
        listing.entries.push_back(std::move(file));
    }
    return listing;
}

ReviewListing list_drawings(const QString &folder, const std::function<bool()> &cancelled)
{
    ReviewListing listing;
    // Existence is checked only after a failed read, which saves a stat on success. An empty
    // folder string fails opendir, then fails stat, and so reports NotFound.
    std::optional<std::vector<RawEntry>> raw = read_folder(folder, &listing.error, cancelled);
    if (!raw) {
        listing.status =
            is_missing_folder(folder) ? ReviewListing::NotFound : ReviewListing::Unreadable;
        return listing;
    }
    sort_entries(*raw);
    for (const RawEntry &e : *raw) {
        if (e.folder || !is_drawing_name(e.name))
            continue;
        if (cancelled && cancelled())
            return listing;
        listing.entries.push_back(
            {false, folder_path_join(folder, e.name), e.name, look_of(e.name)});
    }
    return listing;
}

} // namespace corvane
