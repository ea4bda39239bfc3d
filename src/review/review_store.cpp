/*
 * Keeps the notes and the revision log as JSON objects in two files of the application-data
 * folder, and the push roots as a member of a configuration Json that the caller passes in.
 * load_store and save_store do the file work for both stores. save_recorvane_note and
 * update_recorvane_revlog hold g_store_lock across load, change and save, so that concurrent
 * changes in this process serialise. The plain loaders and savers take no lock.
 */
#include "review/review_store.h"

#include "bim/revision.h"
#include "core/config.h"
#include "core/locations.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <mutex>

namespace corvane {

namespace {

// One lock guards both stores.
std::mutex g_store_lock;

Json load_store(const QString &path, const char *operation)
{
    QFile file(path);
    // A missing store is normal and is not logged.
    if (!file.exists())
        return Json::object();
    if (!file.open(QIODevice::ReadOnly)) {
        log(QString::fromLatin1(operation) + QStringLiteral(" load error: ") + file.errorString());
        return Json::object();
    }
    const std::optional<Json> parsed = parse_json(file.readAll());
    if (!parsed || !parsed->is_object()) {
        log(QString::fromLatin1(operation) + QStringLiteral(" load error: ") + path +
            QStringLiteral(" is not a JSON object"));
        return Json::object();
    }
    return *parsed;
}

bool save_store(const QString &path, const Json &value, const char *operation)
{
    QString error;
    // The application-data folder is created before every save; a failure there is logged with its
    // own text instead of a write error.
    if (!QDir().mkpath(APPDATA_DIR()))
        error = QStringLiteral("cannot create the folder ") + APPDATA_DIR();
    else if (write_json_file(path, value, &error))
        return true;
    log(QString::fromLatin1(operation) + QStringLiteral(" save error: ") + error);
    return false;
}

} // namespace

QString RECORVANE_NOTES_FILE() { return APPDATA_DIR() + QStringLiteral("/recorvane_notes.json"); }
QString RECORVANE_REVLOG_FILE() { return APPDATA_DIR() + QStringLiteral("/recorvane_revlog.json"); }

Json _recorvane_notes() { return load_store(RECORVANE_NOTES_FILE(), "_recorvane_notes"); }
Json _recorvane_revlog() { return load_store(RECORVANE_REVLOG_FILE(), "_recorvane_revlog"); }

bool _save_recorvane_notes(const Json &notes)
{
    return save_store(RECORVANE_NOTES_FILE(), notes, "_recorvane_notes");
}

bool _save_recorvane_revlog(const Json &revlog)
{
    return save_store(RECORVANE_REVLOG_FILE(), revlog, "_recorvane_revlog");
}

bool save_recorvane_note(const QString &key, const QString &text)
{
    std::lock_guard<std::mutex> guard(g_store_lock);
    Json notes = _recorvane_notes();
    // An empty note is stored as an empty string rather than removed.
    notes[jstr(key)] = jstr(text.trimmed());
    return _save_recorvane_notes(notes);
}

QString recorvane_note(const Json &notes, const QString &key)
{
    // Looks up an already loaded notes object, so callers can load once and query many keys.
    return json_member_text(notes, jstr(key).c_str());
}

bool update_recorvane_revlog(const std::function<void(Json &revlog)> &change)
{
    std::lock_guard<std::mutex> guard(g_store_lock);
    Json revlog = _recorvane_revlog();
    // `change` runs under the non-recursive lock, so it must not call save_recorvane_note or
    // update_recorvane_revlog, or it deadlocks.
    change(revlog);
    return _save_recorvane_revlog(revlog);
}

QString current_revision(const Json &revlog, const QString &key, const QString &name)
{
    const QString logged = json_member_text(revlog, jstr(key).c_str());
    // The log wins over the name: a log entry "P03" is returned even when the name says P01. A
    // name that the revision parser rejects gives an empty string.
    if (!logged.isEmpty())
        return logged;
    try {
        return revision_of(name);
    } catch (const std::exception &) {
        return QString();
    }
}

QString push_root_for(const Json &config, const QString &watched)
{
    const auto roots = config.find("recorvane_push_roots");
    if (roots == config.end() || !roots->is_object())
        return QString();
    // The watched folder is normalised before lookup, matching the key that set_push_root writes.
    return json_member_text(*roots, jstr(normalize_path(watched)).c_str());
}

void set_push_root(Json &config, const QString &watched, const QString &root)
{
    Json &roots = config["recorvane_push_roots"];
    // A non-object member is replaced, dropping whatever it held.
    if (!roots.is_object())
        roots = Json::object();
    roots[jstr(normalize_path(watched))] = jstr(normalize_path(root));
}

} // namespace corvane
