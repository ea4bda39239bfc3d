#include "quickaccess/builder.h"

#include "core/config.h"
#include "core/grouping.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/name_clean.h"
#include "core/pins.h"
#include "core/shortcuts.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/keyfile.h"
#include "platform/lnk.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shares.h"
#include "quickaccess/history.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <mutex>
#include <optional>

namespace corvane {

namespace {

// At most `n` characters, never splitting a surrogate pair.
QString left_chars(const QString &s, qsizetype n)
{
    qsizetype units = 0;
    for (qsizetype count = 0; units < s.size() && count < n; ++count)
        units += (s.at(units).isHighSurrogate() && units + 1 < s.size()) ? 2 : 1;
    return s.left(units);
}

// A file name here holds at most 255 bytes; keep room for ".lnk".
QString fit_file_name(QString name)
{
    while (name.toUtf8().size() > 251) {
        name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
        name = name.trimmed();
    }
    return name;
}

qsizetype char_count(const QString &s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        n += !(s.at(i).isLowSurrogate() && i > 0 && s.at(i - 1).isHighSurrogate());
    return n;
}

// `base` shortened until "{base} ({tag})" keeps to the 80 characters of a safe name and to a
// file name's length here.
QString with_tag(QString base, const QString &tag)
{
    const QString tail = QStringLiteral(" (") + tag + QLatin1Char(')');
    base = left_chars(base, std::max<qsizetype>(0, 80 - char_count(tail)));
    while (!base.isEmpty() && (base + tail).toUtf8().size() > 251)
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
    return (base.trimmed() + tail).trimmed();
}

} // namespace

QString distinct_shortcut_name(const QString &name, const QString &folder,
                               const std::function<bool(const QString &)> &taken)
{
    if (!taken(name))
        return name;
    const QString base = name.left(name.size() - 4); // without ".lnk"
    // Half a name at most, so the folder's own name still leads.
    const QString parent = left_chars(_safe_name(last_component(parent_path(folder))), 40);
    if (!parent.isEmpty()) {
        const QString tagged = with_tag(base, parent) + QStringLiteral(".lnk");
        if (!taken(tagged))
            return tagged;
    }
    for (int n = 2;; ++n) {
        const QString tag =
            parent.isEmpty() ? QString::number(n) : parent + QStringLiteral(", %1").arg(n);
        const QString tagged = with_tag(base, tag) + QStringLiteral(".lnk");
        if (!taken(tagged))
            return tagged;
    }
}

QString _safe_name(const QString &text)
{
    return left_chars(without_forbidden_name_chars(text).trimmed(), 80);
}

QString make_shortcut_name(const QString &folder)
{
    QString last = last_component(folder);
    if (last.isEmpty())
        last = QStringLiteral("Root");
    return fit_file_name(_safe_name(get_drive_label(folder) + QStringLiteral(" - ") + last)) +
           QStringLiteral(".lnk");
}

namespace {

QByteArray entry_lines(const QStringList &lines)
{
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// The file manager on the home folder, as the Windows shortcut it replaces opened it.
QByteArray files_launcher()
{
    const LaunchCommand fm = file_manager_command();
    QStringList exec{desktop_exec_arg(fm.program)};
    // The last-resort command is xdg-open with the home folder already.
    if (QFileInfo(fm.program).fileName() == QLatin1String("xdg-open")) {
        exec << desktop_exec_arg(locations().home);
    } else {
        for (const QString &a : fm.arguments)
            exec << desktop_exec_arg(a);
        exec << desktop_exec_arg(locations().home);
    }
    return entry_lines({QStringLiteral("[Desktop Entry]"), QStringLiteral("Type=Application"),
                        QStringLiteral("Version=1.4"), QStringLiteral("Name=00 - Files"),
                        QStringLiteral("Comment=Opens your home folder in the file manager"),
                        QStringLiteral("Exec=") + exec.join(QLatin1Char(' ')),
                        QStringLiteral("Icon=system-file-manager"),
                        QStringLiteral("Terminal=false")});
}

QByteArray paste_launcher()
{
    QStringList lines{
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Version=1.4"),
        QStringLiteral("Name=+ Paste shortcut here"),
        QStringLiteral("Comment=Reads a folder path from the clipboard and pins it as a "
                       "Corvane shortcut"),
        QStringLiteral("Exec=") + desktop_exec_arg(corvane_cmd({}).first()) +
            QStringLiteral(" --paste"),
        QStringLiteral("Path=") + keyfile_escape(CORVANE_DIR())};
    // The theme's copy of the program icon: file managers draw an .ico path as noise.
    if (QFileInfo::exists(ICON_PATH()))
        lines << QStringLiteral("Icon=corvane");
    lines << QStringLiteral("Terminal=false");
    return entry_lines(lines);
}

// A launcher of ours in the folder: rewritten only when its text changed, executable, and
// marked trusted for the file managers that ask before they start one.
void write_launcher(const QString &name, const QByteArray &text, const char *operation)
{
    const QString path = join_path(CORVANE_DIR(), name);
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther;
    QString error;
    {
        QFile current(path);
        if (!read_symlink(path) && current.open(QIODevice::ReadOnly) &&
            current.size() == text.size() && current.readAll() == text) {
            if (!QFileInfo(path).isExecutable())
                QFile::setPermissions(path, runnable);
            return;
        }
    }
    if (read_symlink(path)) {
        error = QStringLiteral("%1 is a link; nothing is written through it").arg(path);
    } else if (QFileInfo(path).isDir()) {
        error = QStringLiteral("%1 is a folder").arg(path);
    } else {
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() ||
            !file.setPermissions(runnable) || !file.commit())
            error = file.errorString();
    }
    if (error.isEmpty() && !mark_launcher_trusted(path, &error) &&
        (error == QLatin1String("no session bus") ||
         error.endsWith(QLatin1String("not installed")) ||
         error.contains(QLatin1String("not supported"))))
        error.clear(); // no metadata store here, so no file manager that asks for it either
    if (!error.isEmpty())
        log(QString::fromLatin1(operation) + QStringLiteral(" error: ") + error);
}

// The two special entries as an earlier version wrote them, as Windows shortcuts: ours when
// they say what ours said.
bool is_old_special_shortcut(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const std::optional<ShellLink> link = read_shell_link(path);
    if (!link)
        return false;
    if (name == QLatin1String(EXPLORER_SHORTCUT))
        return link->description.isEmpty() && link->working_dir == locations().home &&
               QFileInfo(link->target).isAbsolute();
    return link->arguments == QLatin1String("--paste") &&
           link->description == QLatin1String("Reads a folder path from the clipboard and pins "
                                              "it as a Corvane shortcut");
}

} // namespace

void create_explorer_shortcut()
{
    write_launcher(QString::fromLatin1(FILES_LAUNCHER), files_launcher(),
                   "create_explorer_shortcut");
}

void create_paste_shortcut_target()
{
    write_launcher(QString::fromLatin1(PASTE_LAUNCHER), paste_launcher(),
                   "create_paste_shortcut_target");
}

std::vector<PlannedShortcut> plan_pinned_shortcuts(const QStringList &pinned,
                                                   const QStringList &project_roots,
                                                   const std::vector<Mount> &mounts)
{
    std::vector<PlannedShortcut> plan;
    for (const DriveGroup &drive : group_folders(pinned, project_roots, mounts)) {
        const QString drive_dir = _safe_name(drive.label);
        for (const ProjectGroup &project : drive.projects) {
            const QString subfolder =
                project.project ? drive_dir + QLatin1Char('/') + _safe_name(*project.project)
                                : drive_dir;
            for (const QString &folder : project.folders) {
                QString name = last_component(folder);
                if (name.isEmpty())
                    name = QStringLiteral("Folder");
                plan.push_back(
                    {folder, subfolder, fit_file_name(_safe_name(name)) + QStringLiteral(".lnk")});
            }
        }
    }
    return plan;
}

bool _is_shortcut_only(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir() || !info.isReadable() || !info.isExecutable())
        return false;
    // System: dangling links are listed too.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &e : entries) {
        if (e.isSymLink())
            continue; // a link is a shortcut, whatever it names; never entered
        if (e.isDir()) {
            if (!_is_shortcut_only(e.filePath()))
                return false;
        } else if (!is_shortcut_file_name(e.fileName())) {
            return false;
        }
    }
    return true;
}

namespace {

// Removes what `keep` (paths relative to `root`) does not name from a shortcut-only
// folder; gives true when the folder itself went. Links are unlinked, never followed.
bool prune(const QString &root, const QString &folder, const QSet<QString> &keep)
{
    bool empty = true;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &e : entries) {
        if (!e.isSymLink() && e.isDir()) {
            empty = prune(root, e.filePath(), keep) && empty;
        } else if (keep.contains(e.filePath().mid(root.size() + 1))) {
            empty = false;
        } else if (!remove_entry(e.filePath())) {
            empty = false;
        }
    }
    return empty && QDir().rmdir(folder);
}

} // namespace

void _clear_grouped_dirs(const QString &root, const QSet<QString> &keep)
{
    QDir dir(root);
    if (!dir.exists()) {
        log(QStringLiteral("_clear_grouped_dirs error: cannot list ") + root);
        return;
    }
    const QFileInfoList subdirs =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    const QString base = QDir::cleanPath(dir.absolutePath());
    for (const QFileInfo &sub : subdirs) {
        const QString name = sub.fileName();
        if (name == QLatin1String("Clipboard") || name == QLatin1String("Pre-Issue Repository") ||
            name.startsWith(QLatin1Char('.')) || sub.isSymLink() ||
            !_is_shortcut_only(sub.filePath()))
            continue;
        prune(base, base + QLatin1Char('/') + name, keep); // what cannot go stays
    }
}

namespace {

// One entry of the folder: where it goes, what it opens, and in which form.
struct Entry {
    QString dir;       // relative to the quick-access folder: "Local/1234 - Tower", "Recent"
    QString lnk_name;  // its name as a Windows shortcut, "Drawings.lnk"
    QString folder;    // the folder as pinned or recorded
    QString target;    // what it points at: a path of this machine, or a share's UNC path
    QString link_form; // the link's target, should the entry be a link
    EntryFormat format = EntryFormat::SymbolicLink;

    QString file_name() const { return entry_file_name(lnk_name.chopped(4), format); }
    QString relative() const { return dir + QLatin1Char('/') + file_name(); }
};

// Where a folder is reached from here, for its entry.
class Locator {
public:
    explicit Locator(EntryFormat format) : format_(format) {}

    // False when the folder gets no entry: it does not exist, or it is on a Windows drive
    // this machine has no counterpart for.
    bool locate(const QString &folder, Entry &entry)
    {
        entry.folder = folder;
        const QString unc = share_address_unc(folder);
        if (unc.isEmpty()) {
            if (path_style(folder) == PathStyle::Windows || !QFileInfo(folder).isDir())
                return false;
            entry.target = entry.link_form = folder;
            entry.format = format_;
            return true;
        }
        if (!shares_) {
            shares_ = _build_unc_to_drive_map();
        }
        const QString here = resolve_to_mapped_drive(unc, *shares_);
        if (here != unc) {
            if (!QFileInfo(here).isDir())
                return false;
            entry.link_form = here;
            entry.format = format_;
            // A Windows shortcut names the share, so that it opens on Windows machines too.
            entry.target = format_ == EntryFormat::SymbolicLink ? here : unc;
            return true;
        }
        // Not mounted here: no path a link could point at. The shortcut's handler connects to
        // the share when it is opened.
        entry.target = unc;
        entry.format = EntryFormat::WindowsShortcut;
        if (format_ != EntryFormat::WindowsShortcut)
            ++unmounted_;
        return true;
    }
    // How many entries are shortcuts only because their share is not mounted.
    int unmounted() const { return unmounted_; }

private:
    EntryFormat format_;
    std::optional<ShareMap> shares_;
    int unmounted_ = 0;
};

// The folders of `relative` below `base`, created where missing. Never through a link: a
// link there (the user's, to a folder of their own) gets nothing written into it, said once.
// `seen` remembers each folder's answer for the rest of the rebuild.
bool make_entry_folder(const QString &base, const QString &relative, QHash<QString, bool> &seen)
{
    QString path = base;
    QString so_far;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        so_far += (so_far.isEmpty() ? QString() : QStringLiteral("/")) + part;
        if (const auto it = seen.constFind(so_far); it != seen.cend()) {
            if (!*it)
                return false;
            continue;
        }
        const QFileInfo info(path);
        bool ok = true;
        if (info.isSymLink() || (info.exists() && !info.isDir())) {
            log(QStringLiteral("update_corvane_folder error: %1 is not a folder of ours; nothing "
                               "is written into it")
                    .arg(path));
            ok = false;
        } else if (!info.exists() && !QDir().mkdir(path)) {
            log(QStringLiteral("update_corvane_folder error: cannot create ") + path);
            ok = false;
        }
        seen.insert(so_far, ok);
        if (!ok)
            return false;
    }
    return true;
}

// Where a user's own material keeps a folder, the entry this program wrote there in the
// other form goes once its new form is written: our .lnk for the folder, or our link to it.
void remove_other_form(const QString &base, const Entry &e)
{
    const QString dir = base + QLatin1Char('/') + e.dir + QLatin1Char('/');
    if (e.format == EntryFormat::SymbolicLink) {
        const QString lnk = dir + e.lnk_name;
        const QFileInfo info(lnk);
        if (info.isFile() && !info.isSymLink() &&
            (is_own_folder_shortcut(lnk, e.folder) || is_own_folder_shortcut(lnk, e.target)))
            remove_entry(lnk);
    } else {
        const QString link = dir + e.lnk_name.chopped(4);
        const std::optional<QString> points_at = read_symlink(link);
        if (points_at &&
            (*points_at == e.link_form || *points_at == e.folder || !QFileInfo::exists(link)))
            remove_entry(link);
    }
}

} // namespace

void update_corvane_folder(const QStringList &history, const Json &pinned, int max_shortcuts)
{
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> guard(one_at_a_time);
    try {
        QStringList pinned_list;
        if (pinned.is_array())
            for (const Json &entry : pinned) {
                QString p = _pin_record(entry).path;
                // An address such as smb://server/share/folder is grouped as the share it names.
                if (p.startsWith(QLatin1String("smb:/"), Qt::CaseInsensitive))
                    p = share_address_unc(p);
                if (!p.isEmpty())
                    pinned_list.append(p);
            }
        const Json config = load_config();
        QStringList roots;
        if (auto it = config.find("project_roots"); it != config.end() && it->is_array())
            for (const Json &r : *it)
                roots.append(json_text(r));
        Locator locator(entry_format(config));

        // The grouped and recent entries. Two folders of the same name in one place both
        // keep one: the later one's name tells its parent folder.
        std::vector<Entry> entries;
        QSet<QString> taken; // "dir/name.lnk"
        const auto add = [&](const QString &dir, const QString &name, const QString &folder) {
            Entry e;
            if (!locator.locate(folder, e))
                return false;
            const QString prefix = dir + QLatin1Char('/');
            e.dir = dir;
            e.lnk_name = distinct_shortcut_name(
                name, folder, [&](const QString &n) { return taken.contains(prefix + n); });
            taken.insert(prefix + e.lnk_name);
            entries.push_back(std::move(e));
            return true;
        };
        for (const PlannedShortcut &p :
             plan_pinned_shortcuts(pinned_list, roots, read_mount_table()))
            add(p.subfolder, p.name, p.folder);
        QSet<QString> pinned_keys;
        for (const QString &p : pinned_list)
            pinned_keys.insert(p.toLower());
        int count = 0;
        for (const QString &folder : history) {
            if (pinned_keys.contains(folder.toLower()) || count >= max_shortcuts)
                continue;
            if (add(QStringLiteral("Recent"), make_shortcut_name(folder), folder))
                ++count;
        }

        // Old generated entries go; the user's own files and folders stay. Entries that
        // are already as planned are left alone, so an unchanged folder sees no writes.
        const QString base = QDir::cleanPath(CORVANE_DIR());
        QDir().mkpath(base);
        const QFileInfoList top =
            QDir(base).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo &f : top) {
            const QString name = f.fileName();
            if (!is_shortcut_file_name(name))
                continue;
            if (name == QLatin1String(EXPLORER_SHORTCUT) || name == QLatin1String(PASTE_SHORTCUT)) {
                if (f.isSymLink() || !is_old_special_shortcut(f.filePath()))
                    continue; // not the one an earlier version of ours wrote
            }
            remove_entry(f.filePath());
        }
        QSet<QString> keep;
        for (const Entry &e : entries)
            keep.insert(e.relative());
        _clear_grouped_dirs(base, keep);
        create_explorer_shortcut();
        create_paste_shortcut_target();
        QHash<QString, bool> folders;
        for (const Entry &e : entries) {
            if (!make_entry_folder(base, e.dir, folders))
                continue;
            if (write_folder_entry(base + QLatin1Char('/') + e.relative(), e.target, e.format,
                                   true))
                remove_other_form(base, e);
        }
        if (locator.unmounted() > 0)
            log(QStringLiteral("update_corvane_folder: %1 on a share that is not mounted here "
                               "kept a Windows shortcut (.lnk) instead of a link: a link needs "
                               "a folder of this computer to point at, and the shortcut "
                               "connects to the share when it is opened")
                    .arg(locator.unmounted() == 1
                             ? QStringLiteral("1 folder")
                             : QStringLiteral("%1 folders").arg(locator.unmounted())));
    } catch (const std::exception &e) {
        log(QStringLiteral("update_corvane_folder error: ") + QString::fromUtf8(e.what()));
    }
}

void update_corvane_folder(const QStringList &history, const QStringList &pinned, int max_shortcuts)
{
    Json list = Json::array();
    for (const QString &p : pinned)
        list.push_back(jstr(p));
    update_corvane_folder(history, list, max_shortcuts);
}

void install_quick_access_rebuild()
{
    set_quick_access_rebuild([](const Json &config) {
        update_corvane_folder(load_history(), config.value("pinned", Json::array()),
                              config_int(config, "max_shortcuts", 10));
    });
}

} // namespace corvane
