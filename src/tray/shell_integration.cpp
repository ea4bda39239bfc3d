/*
 * Sets the program up in the user's desktop: a places entry for GTK and KDE file managers, a
 * folder icon, copies of its icons, context and send-to actions, the shortcut-file handler, a
 * launcher and autostart. Each public step runs in run_step, so a thrown error is logged and stops
 * only that step. Each step opens its own Record of what it created or merged, saved when the step
 * ends, even by an exception; it tells a file or entry the user removed from one never made, so
 * neither comes back.
 */
#include "tray/shell_integration.h"

#include "core/config.h"
#include "core/json.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "core/worker.h"
#include "platform/desktop.h"
#include "platform/keyfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace corvane {

namespace {

// Larger files are not ours to merge into: left alone.
constexpr qint64 MAX_MERGED_BYTES = 4 << 20;
// Pixel sizes copied into the user's hicolor theme by refresh_icon_cache; a size with no shipped
// picture is skipped.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// Owner read and write, read for group and others (mode 0644); RUNNABLE adds execute for all
// three, giving 0755.
const QFile::Permissions READABLE =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions RUNNABLE = READABLE | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// Thrown by fail and caught, like any std::exception, by run_step, which logs its text.
struct StepError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString &what) { throw StepError(what.toStdString()); }

// The first word of the program's command line, used as the program in every written entry.
QString exe() { return corvane_cmd({}).first(); }

// --- Files

// A file reached through a symbolic link (dotfile managers keep bookmarks that way) is
// written where the link points, so the link survives.
QString real_target(const QString &path)
{
    // Only the link itself is looked at; a path that is not a link comes back unchanged.
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : path;
}

// Nullopt when the file cannot be opened, a missing file included; a file over MAX_MERGED_BYTES (4
// << 20 = 4194304 bytes) throws instead, so its step stops without touching it.
std::optional<QByteArray> read_whole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > MAX_MERGED_BYTES)
        fail(QStringLiteral("%1 is larger than we merge into").arg(path));
    return file.readAll();
}

// Through a temporary file and a rename: readers never see half a file.
void write_whole(const QString &path, const QByteArray &bytes, QFile::Permissions mode = {})
{
    // The temporary file and rename happen beside the link's target, so the link itself stays in
    // place.
    const QString target = real_target(path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        fail(QStringLiteral("cannot create the folder of %1").arg(target));
    QSaveFile file(target);
    // Without the direct-write fallback, a folder where no temporary file can be made fails
    // instead of having the target overwritten in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
    // An empty mode keeps the permissions QSaveFile gave; a mode is applied after the commit, to
    // the renamed file.
    if (mode.toInt() != 0 && !QFile::setPermissions(target, mode))
        fail(QStringLiteral("cannot set the permissions of %1").arg(target));
}

QString file_uri(const QString &path)
{
    return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
}

bool same_folder(const QString &uri_or_path, const QString &folder)
{
    // Only local file URLs can match; any other scheme gives false. cleanPath on both sides makes
    // a trailing slash irrelevant.
    const QUrl url = QUrl::fromEncoded(uri_or_path.toUtf8());
    if (!url.isLocalFile())
        return false;
    return QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(folder);
}

// --- The record of what was created

class Record {
public:
    // Starts from the saved record when it parses as an object, else from an empty one; either way
    // "created" ends up an object mapping a key, usually a path, to a text value.
    Record()
    {
        if (std::optional<Json> json = read_json_file(shell_record_file());
            json && json->is_object())
            json_ = *json;
        if (!json_.contains("created") || !json_["created"].is_object())
            json_["created"] = Json::object();
    }
    // Writes back only when set or forget changed something. Also runs while a failing step
    // unwinds, so entries set before the failure are kept.
    ~Record()
    {
        if (!changed_)
            return;
        QDir().mkpath(APPDATA_DIR());
        QString error;
        if (!write_json_file(shell_record_file(), json_, &error))
            log(QStringLiteral("shell integration error: ") + error);
    }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    bool has(const QString &key) const { return json_["created"].contains(jstr(key)); }
    QString value(const QString &key) const
    {
        return has(key) ? json_text(json_["created"][jstr(key)]) : QString();
    }
    // Setting a key to the value it already has leaves changed_ false, so an unchanged record is
    // not rewritten.
    void set(const QString &key, const QString &value = QStringLiteral("created"))
    {
        if (has(key) && value == this->value(key))
            return;
        json_["created"][jstr(key)] = jstr(value);
        changed_ = true;
    }
    // As if never created: a file we removed ourselves comes back when it is due again.
    void forget(const QString &key)
    {
        // changed_ is raised only when a key was actually there to remove.
        if (json_["created"].erase(jstr(key)) > 0)
            changed_ = true;
    }

private:
    Json json_ = Json::object();
    bool changed_ = false;
};

// A file that is wholly ours: created unless the user removed it after we did, rewritten
// when it differs. Gives whether it was written.
bool keep_file(Record &record, const QString &path, const QByteArray &bytes,
               QFile::Permissions mode = READABLE)
{
    // A missing or unreadable file not yet recorded, or one that differs, is written; an identical
    // one is left, only regaining execute bits when the mode asks for them and they were lost.
    const std::optional<QByteArray> current = read_whole(path);
    if (!current) {
        if (record.has(path))
            return false; // removed by the user: stays removed
    } else if (*current == bytes) {
        if (mode.testFlag(QFile::ExeOwner) && !QFileInfo(path).isExecutable())
            QFile::setPermissions(real_target(path), mode);
        return false;
    }
    // Recorded after writing, so a later absence of this path reads as the user's removal.
    write_whole(path, bytes, mode);
    record.set(path);
    return true;
}

// A file of the user's that we add one entry to: `merge` gives the new text, or nothing
// when the entry is there. A file we once added to and whose entry is gone now was edited
// by the user: left alone.
template <typename Merge>
bool merge_into(Record &record, const QString &key, const QString &path, Merge &&merge)
{
    // merge receives nullopt for a missing file and returns the new text, or nullopt when its
    // entry is already there.
    const std::optional<QByteArray> current = read_whole(path);
    const std::optional<QByteArray> merged = merge(current);
    if (!merged) {
        // An entry that was there before we ever looked is recorded as "present", so if the user
        // later deletes it, it is not added back.
        if (!record.has(key) && current)
            record.set(key, QStringLiteral("present"));
        return false;
    }
    // Recorded, yet the entry is gone: the user removed it, so it stays removed.
    if (record.has(key))
        return false;
    write_whole(path, *merged);
    record.set(key);
    return true;
}

QString data_file(const QString &relative) { return xdg_data_home() + QLatin1Char('/') + relative; }
QString config_file(const QString &relative)
{
    return xdg_config_home() + QLatin1Char('/') + relative;
}

// Logs any std::exception as "<name> error: <text>" and returns normally, so
// apply_shell_integration goes on with the next step.
template <typename Step> void run_step(const char *name, Step &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        log(QLatin1String(name) + QStringLiteral(" error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

QString shell_record_file() { return APPDATA_DIR() + QStringLiteral("/shell_integration.json"); }

// --- Merges

bool has_gtk_bookmark(const QByteArray &bookmarks, const QString &folder)
{
    // Each line's first space-separated word is taken as the URI; a label after it is ignored.
    for (const QByteArray &line : bookmarks.split('\n')) {
        const QByteArray uri = line.trimmed().split(' ').value(0);
        if (!uri.isEmpty() && same_folder(QString::fromUtf8(uri), folder))
            return true;
    }
    return false;
}

QByteArray add_gtk_bookmark(const QByteArray &bookmarks, const QString &folder,
                            const QString &label)
{
    QByteArray out = bookmarks;
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += '\n';
    out += file_uri(folder).toUtf8() + ' ' + label.toUtf8() + '\n';
    return out;
}

bool has_kde_place(const QByteArray &xbel, const QString &folder)
{
    QXmlStreamReader xml(xbel);
    // Any bookmark element at any depth whose href names the folder counts.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("bookmark") &&
            same_folder(xml.attributes().value(QLatin1String("href")).toString(), folder))
            return true;
    }
    return false;
}

namespace {

// One KDE place element; href, title and icon are HTML-escaped, the id goes in as given.
QString kde_place(const QString &href, const QString &title, const QString &icon, const QString &id,
                  bool system)
{
    return QStringLiteral(" <bookmark href=\"%1\">\n"
                          "  <title>%2</title>\n"
                          "  <info>\n"
                          "   <metadata owner=\"http://freedesktop.org\">\n"
                          "    <bookmark:icon name=\"%3\"/>\n"
                          "   </metadata>\n"
                          "   <metadata owner=\"http://www.kde.org\">\n"
                          "    <ID>%4</ID>\n"
                          "    <isSystemItem>%5</isSystemItem>\n"
                          "   </metadata>\n"
                          "  </info>\n"
                          " </bookmark>\n")
        .arg(href.toHtmlEscaped(), title.toHtmlEscaped(), icon.toHtmlEscaped(), id,
             system ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

std::optional<QByteArray> add_kde_place(const QByteArray &xbel, const QString &folder,
                                        const QString &label, const QString &icon)
{
    const QString ours =
        kde_place(file_uri(folder), label, icon, QStringLiteral("corvane/0"), false);
    // An empty or blank file gets a whole new document: Home, Network, Root and Trash as system
    // items, then ours, so the sidebar keeps its usual places.
    if (xbel.trimmed().isEmpty()) {
        const QString defaults =
            kde_place(file_uri(locations().home), QStringLiteral("Home"),
                      QStringLiteral("user-home"), QStringLiteral("corvane/home"), true) +
            kde_place(QStringLiteral("remote:/"), QStringLiteral("Network"),
                      QStringLiteral("network-workgroup"), QStringLiteral("corvane/network"),
                      true) +
            kde_place(QStringLiteral("file:///"), QStringLiteral("Root"),
                      QStringLiteral("folder-red"), QStringLiteral("corvane/root"), true) +
            kde_place(QStringLiteral("trash:/"), QStringLiteral("Trash"),
                      QStringLiteral("user-trash"), QStringLiteral("corvane/trash"), true);
        const QString head = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
            "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
            "xmlns:kdepriv=\"http://www.kde.org/kdepriv\" "
            "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
        return (head + defaults + ours + QStringLiteral("</xbel>\n")).toUtf8();
    }
    // Ours goes before the last closing tag; text without one is not treated as a places list and
    // gives nullopt.
    const qsizetype end = xbel.lastIndexOf("</xbel>");
    if (end < 0)
        return std::nullopt;
    QByteArray out = xbel;
    QByteArray insert = ours.toUtf8();
    // Keeps the new element on a line of its own when the closing tag does not start one.
    if (end > 0 && out.at(end - 1) != '\n')
        insert.prepend('\n');
    out.insert(end, insert);
    return out;
}

namespace {

// Where the <action> element holding `unique_id` starts and ends (after </action>).
std::optional<std::pair<qsizetype, qsizetype>> uca_action_span(const QByteArray &uca,
                                                               const QString &unique_id)
{
    // Located by its unique-id element; the enclosing action runs from the nearest "<action>"
    // before it to the first "</action>" after it.
    const QByteArray tag = "<unique-id>" + unique_id.toUtf8() + "</unique-id>";
    const qsizetype at = uca.indexOf(tag);
    if (at < 0)
        return std::nullopt;
    const qsizetype begin = uca.lastIndexOf("<action>", at);
    const qsizetype close = uca.indexOf("</action>", at);
    if (begin < 0 || close < 0)
        return std::nullopt;
    // sizeof counts the terminating zero, so 10 - 1 = 9 characters of "</action>" are added and
    // the span ends just past the closing tag.
    return std::make_pair(begin, close + qsizetype(sizeof("</action>") - 1));
}

} // namespace

bool has_uca_action(const QByteArray &uca, const QString &unique_id)
{
    return uca_action_span(uca, unique_id).has_value();
}

std::optional<QByteArray> put_uca_action(const QByteArray &uca, const QString &unique_id,
                                         const QString &action)
{
    const QByteArray ours = action.toUtf8();
    QByteArray out = uca;
    // An action already present is replaced in place when its text differs; an identical one gives
    // nullopt.
    if (const auto span = uca_action_span(uca, unique_id)) {
        if (uca.mid(span->first, span->second - span->first) == ours)
            return std::nullopt;
        out.replace(span->first, span->second - span->first, ours);
        return out;
    }
    // A new action goes before the last "</actions>", followed by a newline; without that tag the
    // result is nullopt too, which callers tell apart by looking for the tag.
    const qsizetype end = out.lastIndexOf("</actions>");
    if (end < 0)
        return std::nullopt;
    QByteArray insert = ours + '\n';
    if (end > 0 && out.at(end - 1) != '\n')
        insert.prepend('\n');
    out.insert(end, insert);
    return out;
}

// A key present with an empty value counts as no default.
bool has_mime_default(const QByteArray &mimeapps, const QString &type)
{
    const std::optional<QByteArray> value =
        keyfile_value(mimeapps, "Default Applications", type.toUtf8());
    return value && !value->isEmpty();
}

// Adds a line such as "type=id;" to the [Default Applications] group.
QByteArray add_mime_default(const QByteArray &mimeapps, const QString &type,
                            const QString &desktop_id)
{
    return keyfile_add_line(mimeapps, "Default Applications",
                            type.toUtf8() + '=' + desktop_id.toUtf8() + ';');
}

std::optional<QByteArray> add_directory_icon(const QByteArray &directory, const QString &icon)
{
    // Any existing Icon key, whatever its value, keeps the user's choice: nullopt.
    if (keyfile_value(directory, "Desktop Entry", "Icon"))
        return std::nullopt;
    return keyfile_add_line(directory, "Desktop Entry", "Icon=" + keyfile_escape(icon).toUtf8());
}

// --- Icons

namespace {

// The hicolor context: the folder icon under places, the shortcut icon under mimetypes, any other
// icon under apps.
QString icon_context(const QString &icon)
{
    if (icon == QLatin1String(FOLDER_ICON))
        return QStringLiteral("places");
    if (icon == QLatin1String(SHORTCUT_ICON))
        return QStringLiteral("mimetypes");
    return QStringLiteral("apps");
}

QString icon_relative(const QString &icon, int size)
{
    // Size 48 and an icon named name in the apps context give "icons/hicolor/48x48/apps/name.png".
    return QStringLiteral("icons/hicolor/%1x%1/%2/%3.png").arg(size).arg(icon_context(icon), icon);
}

// The theme folders of the system (an installed copy of the program puts its icons there).
QString system_icon(const QString &icon, int size)
{
    // The first system data folder holding the picture wins; empty when none does.
    for (const QString &dir : xdg_data_dirs()) {
        const QString path = dir + QLatin1Char('/') + icon_relative(icon, size);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

// Our own copies: beside the executable in a build, under share/icons when installed.
QString shipped_icon(const QString &icon, int size)
{
    // BASE_DIR itself first, then two levels above it.
    for (const QString &base : {BASE_DIR(), BASE_DIR() + QStringLiteral("/../..")}) {
        const QString path = QDir::cleanPath(base + QLatin1Char('/') + icon_relative(icon, size));
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

} // namespace

QString icon_picture(const QString &icon)
{
    // Only the 256-pixel picture is sought: system theme first, then our shipped copy, then the
    // copy refresh_icon_cache puts in the user's data folder; empty when none is a file.
    for (const QString &path :
         {system_icon(icon, 256), shipped_icon(icon, 256), data_file(icon_relative(icon, 256))}) {
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

void refresh_icon_cache()
{
    run_step("refresh_icon_cache", [] {
        Record record;
        bool written = false;
        for (const char *name : {PROGRAM_ICON, FOLDER_ICON, SHORTCUT_ICON}) {
            const QString icon = QString::fromLatin1(name);
            if (!system_icon(icon, 256).isEmpty())
                continue; // installed for every user
            for (int size : ICON_SIZES) {
                const QString source = shipped_icon(icon, size);
                if (source.isEmpty())
                    continue;
                const std::optional<QByteArray> bytes = read_whole(source);
                if (!bytes)
                    fail(QStringLiteral("cannot read %1").arg(source));
                // keep_file comes first in the expression so it still runs for every size after an
                // earlier one was written.
                written =
                    keep_file(record, data_file(icon_relative(icon, size)), *bytes) || written;
            }
        }
        // Nothing new was written: the cache and the folder's time are left alone.
        if (!written)
            return;
        const QString theme = data_file(QStringLiteral("icons/hicolor"));
        // A cache that does not list the new pictures hides them; GTK looks again when the
        // theme folder's time changes.
        if (QFileInfo::exists(theme + QStringLiteral("/icon-theme.cache"))) {
            QString error;
            // Only when the user's theme already has a cache: -f forces the rebuild, -t goes on
            // without an index.theme, -q keeps it quiet, within 10000 ms.
            if (!run_desktop_tool(
                    QStringLiteral("gtk-update-icon-cache"),
                    {QStringLiteral("-f"), QStringLiteral("-t"), QStringLiteral("-q"), theme},
                    10000, &error))
                fail(error);
        }
        ::utimensat(AT_FDCWD, QFile::encodeName(theme).constData(), nullptr, 0);
    });
}

void set_folder_icon(const QString &folder, const QString &icon)
{
    run_step("set_folder_icon", [&] {
        const QString picture = icon_picture(icon);
        // No picture to point at, or no such folder: nothing is done and nothing recorded.
        if (picture.isEmpty() || !QFileInfo(folder).isDir())
            return;
        Record record;
        const QString directory = folder + QStringLiteral("/.directory");
        // The .directory file is keyed by its own path and gets the icon's name, while GVfs below
        // gets the picture's file URI.
        merge_into(record, directory, directory, [&](const std::optional<QByteArray> &current) {
            return add_directory_icon(current.value_or(QByteArray()), icon);
        });
        // GVfs keeps its metadata per user; setting the same value again would only wake
        // its daemon, so it is set when the picture changed.
        const QString key = QStringLiteral("metadata::custom-icon ") + folder;
        const QString uri = file_uri(picture);
        if (record.value(key) == uri)
            return;
        QString error;
        // Any other failure throws, leaving the key unrecorded so the next start tries again; the
        // .directory merge above is still saved by the Record.
        if (run_desktop_tool(QStringLiteral("gio"),
                             {QStringLiteral("set"), QStringLiteral("-t"), QStringLiteral("string"),
                              folder, QStringLiteral("metadata::custom-icon"), uri},
                             5000, &error) ||
            error.contains(QLatin1String("not supported")) ||
            error.endsWith(QLatin1String("not installed")))
            record.set(key, uri); // done, or no GVfs here: nothing more to do
        else
            fail(error);
    });
}

// --- Places

void pin_to_navigation_pane()
{
    run_step("pin_to_navigation_pane", [] {
        const QString folder = CORVANE_DIR();
        const QString label = QStringLiteral("Corvane");
        Record record;
        const QString gtk = config_file(QStringLiteral("gtk-3.0/bookmarks"));
        // Keys are each file's path plus " Corvane", so the GTK and KDE entries are tracked apart.
        merge_into(record, gtk + QStringLiteral(" Corvane"), gtk,
                   [&](const std::optional<QByteArray> &current) -> std::optional<QByteArray> {
                       const QByteArray text = current.value_or(QByteArray());
                       if (has_gtk_bookmark(text, folder))
                           return std::nullopt;
                       return add_gtk_bookmark(text, folder, label);
                   });
        const QString kde = data_file(QStringLiteral("user-places.xbel"));
        // Runs only if the GTK merge did not throw; a places file with no closing tag throws from
        // the lambda, and the GTK result is still saved.
        merge_into(record, kde + QStringLiteral(" Corvane"), kde,
                   [&](const std::optional<QByteArray> &current) -> std::optional<QByteArray> {
                       const QByteArray text = current.value_or(QByteArray());
                       if (has_kde_place(text, folder))
                           return std::nullopt;
                       std::optional<QByteArray> merged =
                           add_kde_place(text, folder, label, QString::fromLatin1(PROGRAM_ICON));
                       if (!merged)
                           fail(kde + QStringLiteral(" is not a list of places; left as it is"));
                       return merged;
                   });
        // Logged whenever neither merge threw, including when nothing changed.
        log(QStringLiteral("Pinned Corvane to navigation pane"));
    });
}

// --- Context actions

namespace {

// Every file manager's form of one action.
void register_action(Record &record, const ContextAction &action, const QString &program)
{
    // Nautilus and Caja get the same script, placed in a Corvane subfolder of each one's scripts
    // folder.
    const QString script_name = QStringLiteral("Corvane/") + action.name;
    const QByteArray script = file_manager_script(action, program);
    keep_file(record, data_file(QStringLiteral("nautilus/scripts/") + script_name), script,
              RUNNABLE);
    keep_file(record, config_file(QStringLiteral("caja/scripts/") + script_name), script, RUNNABLE);

    const QString nemo = data_file(QStringLiteral("nemo/actions/corvane-%1").arg(action.id));
    keep_file(record, nemo + QStringLiteral(".nemo_action"), nemo_action(action, program, false));
    // A second Nemo action, for a folder's background, only when the action asks for it.
    if (action.background)
        keep_file(record, nemo + QStringLiteral("-here.nemo_action"),
                  nemo_action(action, program, true));

    // KIO runs service menus from the user's folder only when they are executable.
    keep_file(record,
              data_file(QStringLiteral("kio/servicemenus/corvane-%1.desktop").arg(action.id)),
              dolphin_service_menu(action, program), RUNNABLE);
    keep_file(record,
              data_file(QStringLiteral("file-manager/actions/corvane-%1.desktop").arg(action.id)),
              file_manager_action(action, program));

    // Thunar keeps every custom action, the user's own too, in one file: ours are merged in
    // by their unique ids. A first uca.xml starts from the system's, as Thunar's would.
    const QString uca = config_file(QStringLiteral("Thunar/uca.xml"));
    const QString id = thunar_unique_id(action);
    const QString element = thunar_uca_action(action, program);
    // The user's uca.xml when readable; otherwise the first copy found in the XDG config folders,
    // and a bare empty list when that has no "</actions>" either.
    const std::optional<QByteArray> current = read_whole(uca);
    QByteArray base;
    if (current) {
        base = *current;
    } else {
        for (const QString &dir : xdg_config_dirs())
            if (std::optional<QByteArray> system =
                    read_whole(dir + QStringLiteral("/Thunar/uca.xml"))) {
                base = *system;
                break;
            }
        if (!base.contains("</actions>"))
            base = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
    }
    const QString key = uca + QLatin1Char(' ') + id;
    // Recorded earlier yet absent now means the user deleted it; it is not put back.
    if (!has_uca_action(base, id) && record.has(key))
        return; // the user deleted it in Thunar
    const std::optional<QByteArray> merged = put_uca_action(base, id, element);
    // Nullopt means either our action is already there as wanted, which is recorded, or the base
    // is no action list, which throws and leaves the file alone.
    if (!merged) {
        if (!base.contains("</actions>"))
            fail(uca + QStringLiteral(" is not a list of actions; left as it is"));
        record.set(key);
        return;
    }
    write_whole(uca, *merged);
    record.set(key);
}

} // namespace

void register_context_menu()
{
    run_step("register_context_menu", [] {
        const QString program = exe();
        // One Record for all actions, saved once when the step ends.
        Record record;
        for (const ContextAction &action : context_actions())
            register_action(record, action, program);
        log(QStringLiteral("Registered context menu (per-user)"));
    });
}

void register_send_to()
{
    run_step("register_send_to", [] {
        const QString program = exe();
        Record record;
        register_action(record, send_to_action(), program);
        // Thunar's send-to entry is written beside the shared action forms.
        keep_file(record, data_file(QStringLiteral("Thunar/sendto/corvane-clipboard.desktop")),
                  thunar_sendto_entry(program));
    });
}

// --- Handler, launcher, autostart

namespace {

// An installed package puts these files under the system's data folders, and dpkg's
// triggers update the databases. A copy per user would hide the system's and outlive the
// package, so none is written, and one written by an earlier start goes.
bool installed_for_every_user(const QString &relative)
{
    // True when any system data folder holds the same relative path.
    for (const QString &dir : xdg_data_dirs())
        if (QFileInfo(dir + QLatin1Char('/') + relative).isFile())
            return true;
    return false;
}

// Our own per-user copy of `relative` when no system copy is installed, else none. Gives
// whether the file changed (written or removed).
bool keep_unless_installed(Record &record, const QString &relative, const QByteArray &bytes)
{
    const QString path = data_file(relative);
    if (!installed_for_every_user(relative))
        return keep_file(record, path, bytes);
    // A system copy exists: ours is removed only when we recorded creating it and it is still
    // there; a copy the user placed stays.
    if (!record.has(path) || !QFileInfo::exists(path))
        return false;
    if (!QFile::remove(path))
        fail(QStringLiteral("cannot remove %1").arg(path));
    // Forgotten so that, should the system copy go, the next start writes ours again.
    record.forget(path);
    return true;
}

} // namespace

void register_lnk_handler()
{
    run_step("register_lnk_handler", [] {
        Record record;
        const QString mime_dir = data_file(QStringLiteral("mime"));
        const bool package_changed = keep_unless_installed(
            record, QStringLiteral("mime/packages/") + QLatin1String(MIME_PACKAGE_NAME),
            mime_package());
        // Checked after keep_unless_installed, so this is false once our copy has just been
        // removed.
        const bool have_package = QFileInfo::exists(mime_dir + QStringLiteral("/packages/") +
                                                    QLatin1String(MIME_PACKAGE_NAME));
        // Rebuilt when the package changed, its removal included, or when one is present but the
        // user's mime folder has no cache yet.
        if (package_changed ||
            (have_package && !QFileInfo::exists(mime_dir + QStringLiteral("/mime.cache")))) {
            // Takes a moment; the start goes on meanwhile.
            run_in_background([mime_dir] {
                // mime_dir is copied into the job since it runs after this step returns; a failure
                // can only be logged.
                QString error;
                if (!run_desktop_tool(QStringLiteral("update-mime-database"), {mime_dir}, 60000,
                                      &error))
                    log(QStringLiteral("register_lnk_handler error: ") + error);
            });
        }
        keep_unless_installed(record,
                              QStringLiteral("applications/") + QLatin1String(LNK_HANDLER_ID),
                              lnk_handler_entry(exe()));

        // The default only while the user has none: any mimeapps.list of theirs may name one.
        const QString type = QString::fromLatin1(LNK_MIME_TYPE);
        // Desktop-specific lists come first: XDG_CURRENT_DESKTOP "ubuntu:GNOME" gives
        // ubuntu-mimeapps.list and gnome-mimeapps.list, then the user's mimeapps.list and the one
        // under applications.
        QStringList lists;
        for (const QString &desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                                          .split(QLatin1Char(':'), Qt::SkipEmptyParts))
            lists << config_file(desktop.toLower() + QStringLiteral("-mimeapps.list"));
        const QString mimeapps = config_file(QStringLiteral("mimeapps.list"));
        lists << mimeapps << data_file(QStringLiteral("applications/mimeapps.list"));
        // Any non-empty default in any of them ends the step; the Record still saves what was done
        // above.
        for (const QString &list : lists)
            if (std::optional<QByteArray> text = read_whole(list);
                text && has_mime_default(*text, type))
                return;
        // Keyed by the list's path and the type; once the user removes the line, it is not written
        // again.
        merge_into(record, mimeapps + QLatin1Char(' ') + type, mimeapps,
                   [&](const std::optional<QByteArray> &current) -> std::optional<QByteArray> {
                       return add_mime_default(current.value_or(QByteArray()), type,
                                               QString::fromLatin1(LNK_HANDLER_ID));
                   });
    });
}

void register_launcher()
{
    run_step("register_launcher", [] {
        Record record;
        const bool changed = keep_unless_installed(
            record, QStringLiteral("applications/") + QLatin1String(LAUNCHER_ID),
            launcher_entry(exe()));
        // xdg-open finds the handlers of a type through mimeinfo.cache (GIO reads the entries
        // themselves).
        const QString apps = data_file(QStringLiteral("applications"));
        // True when a per-user launcher exists now, whether just written or left from before.
        const bool ours = QFileInfo::exists(apps + QLatin1Char('/') + QLatin1String(LAUNCHER_ID));
        // Only while our own entry exists: the database is rebuilt in the background when it
        // changed or no mimeinfo.cache exists yet.
        if (ours && (changed || !QFileInfo::exists(apps + QStringLiteral("/mimeinfo.cache"))))
            run_in_background([apps] {
                QString error;
                if (!run_desktop_tool(QStringLiteral("update-desktop-database"),
                                      {QStringLiteral("-q"), apps}, 60000, &error))
                    log(QStringLiteral("register_launcher error: ") + error);
            });
    });
}

void register_autostart()
{
    run_step("register_autostart", [] {
        // Created once and then the user's: a session manager that disables it writes
        // Hidden=true into it, and a user may edit it or delete it.
        const QString path = config_file(QStringLiteral("autostart/") + QLatin1String(LAUNCHER_ID));
        Record record;
        // Either stops it: an existing file is the user's or ours, and a recorded one that is gone
        // was deleted by the user.
        if (QFileInfo::exists(path) || record.has(path))
            return;
        // Written through write_whole rather than keep_file, so a later change to autostart_entry
        // never rewrites it.
        write_whole(path, autostart_entry(exe()), READABLE);
        record.set(path);
    });
}

void apply_shell_integration()
{
    // Steps run in this order, each catching and logging its own failure so one failing never
    // stops the rest, and each saves its Record before the next opens one.
    pin_to_navigation_pane();
    set_folder_icon(CORVANE_DIR());
    refresh_icon_cache();
    register_context_menu();
    register_send_to();
    register_lnk_handler();
    register_launcher();
    register_autostart();
}

} // namespace corvane
