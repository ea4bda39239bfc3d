#include "quickaccess/builder.h"

#include "core/config.h"
#include "core/grouping.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/name_clean.h"
#include "core/pins.h"
#include "core/shortcuts.h"
#include "platform/desktop.h"
#include "platform/lnk.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "quickaccess/history.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <mutex>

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

QString existing(const QString &path) { return QFileInfo::exists(path) ? path : QString(); }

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

ShellLink explorer_link()
{
    const LaunchCommand fm = file_manager_command();
    ShellLink link;
    link.target = fm.program;
    link.arguments = join_command_line(fm.arguments);
    link.working_dir = locations().home;
    return link;
}

ShellLink paste_link()
{
    ShellLink link;
    link.target = corvane_cmd({}).first();
    link.arguments = QStringLiteral("--paste");
    link.working_dir = CORVANE_DIR();
    link.description =
        QStringLiteral("Reads a folder path from the clipboard and pins it as a Corvane shortcut");
    link.icon_location = existing(ICON_PATH());
    return link;
}

} // namespace

void create_explorer_shortcut()
{
    write_link(join_path(CORVANE_DIR(), QString::fromLatin1(EXPLORER_SHORTCUT)), explorer_link(),
               "create_explorer_shortcut", true);
}

void create_paste_shortcut_target()
{
    write_link(join_path(CORVANE_DIR(), QString::fromLatin1(PASTE_SHORTCUT)), paste_link(),
               "create_paste_shortcut_target", true);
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
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return false;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &e : entries) {
        if (e.isDir() && !e.isSymLink()) {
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
// folder; gives true when the folder itself went.
bool prune(const QString &root, const QString &folder, const QSet<QString> &keep)
{
    bool empty = true;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &e : entries) {
        if (e.isDir() && !e.isSymLink()) {
            empty = prune(root, e.filePath(), keep) && empty;
        } else if (keep.contains(QDir(root).relativeFilePath(e.filePath()))) {
            empty = false;
        } else if (!QFile::remove(e.filePath())) {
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
    for (const QFileInfo &sub : subdirs) {
        const QString name = sub.fileName();
        if (name == QLatin1String("Clipboard") || name == QLatin1String("Pre-Issue Repository") ||
            name.startsWith(QLatin1Char('.')) || sub.isSymLink() ||
            !_is_shortcut_only(sub.filePath()))
            continue;
        prune(root, sub.filePath(), keep); // what cannot go stays
    }
}

void update_corvane_folder(const QStringList &history, const Json &pinned, int max_shortcuts)
{
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> guard(one_at_a_time);
    try {
        QStringList pinned_list;
        if (pinned.is_array())
            for (const Json &entry : pinned) {
                const QString p = _pin_record(entry).path;
                if (!p.isEmpty())
                    pinned_list.append(p);
            }
        const Json config = load_config();
        QStringList roots;
        if (auto it = config.find("project_roots"); it != config.end() && it->is_array())
            for (const Json &r : *it)
                roots.append(json_text(r));

        // The grouped and recent shortcuts, by path relative to the folder. Two folders of
        // the same name in one place both keep a shortcut: the later one's name tells its
        // parent folder.
        QHash<QString, QString> plan; // entry path -> the folder it opens
        const auto add = [&plan](const QString &subfolder, const QString &name,
                                 const QString &folder) {
            const QString prefix = subfolder + QLatin1Char('/');
            const QString free = distinct_shortcut_name(
                name, folder, [&](const QString &n) { return plan.contains(prefix + n); });
            plan.insert(prefix + free, folder);
        };
        for (const PlannedShortcut &p :
             plan_pinned_shortcuts(pinned_list, roots, read_mount_table()))
            if (QFileInfo(p.folder).isDir())
                add(p.subfolder, p.name, p.folder);
        QSet<QString> pinned_keys;
        for (const QString &p : pinned_list)
            pinned_keys.insert(p.toLower());
        int count = 0;
        for (const QString &folder : history) {
            if (pinned_keys.contains(folder.toLower()) || count >= max_shortcuts ||
                !QFileInfo(folder).isDir())
                continue;
            add(QStringLiteral("Recent"), make_shortcut_name(folder), folder);
            ++count;
        }

        // Old generated entries go; the user's own files and folders stay. Shortcuts that
        // are already as planned are left alone, so an unchanged folder sees no writes.
        const QString base = CORVANE_DIR();
        QDir().mkpath(base);
        const QFileInfoList top =
            QDir(base).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo &f : top) {
            const QString name = f.fileName();
            if (is_shortcut_file_name(name) && name != QLatin1String(EXPLORER_SHORTCUT) &&
                name != QLatin1String(PASTE_SHORTCUT))
                QFile::remove(f.filePath());
        }
        const QList<QString> planned = plan.keys();
        _clear_grouped_dirs(base, QSet<QString>(planned.begin(), planned.end()));
        create_explorer_shortcut();
        create_paste_shortcut_target();
        for (auto it = plan.cbegin(); it != plan.cend(); ++it) {
            const QString path = base + QLatin1Char('/') + it.key();
            QDir().mkpath(QFileInfo(path).absolutePath());
            write_folder_entry(path, it.value(), EntryFormat::WindowsShortcut, true);
        }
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
