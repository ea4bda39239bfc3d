/*
 * Implements export and import of shared pin sets. Export turns each of the user's pins into UNC
 * form with pin_set_for_export and wraps the set in a document with pin_set_document. Import
 * passes the received bytes through read_pin_set, which caps size and count, cleans the sender and
 * labels, and maps each path back to a local drive; store_shared_set then files the result under
 * shared_pins, keyed by sender. shared_pin_label reads that map back and accepts, for each sender,
 * either an object with pins or a bare array.
 */
#include "panel/pin_set.h"

#include "core/name_clean.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QSet>

namespace corvane {

namespace {

// Only the Other_Control category counts, so format characters such as zero-width joiners are
// kept.
bool is_control(QChar c) { return c.category() == QChar::Other_Control; }

// Control characters become spaces; blanks at both ends go.
QString without_controls(const QString &text)
{
    QString out = text;
    // Each control character becomes a space rather than being dropped, so words it separated stay
    // apart; trimmed() then takes the blanks off both ends.
    for (QChar &c : out)
        if (is_control(c))
            c = QLatin1Char(' ');
    return out.trimmed();
}

// A URL scheme has at least two characters, so a drive letter ("C:") is none.
bool has_url_scheme(const QString &path)
{
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon < 2 || !(path.at(0).unicode() < 128 && path.at(0).isLetter()))
        return false;
    for (int i = 1; i < colon; ++i) {
        const QChar c = path.at(i);
        const bool ok = c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('+') ||
                                              c == QLatin1Char('-') || c == QLatin1Char('.'));
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> clean_label(const Json &pin)
{
    // Anything but text (a number, an object) counts as no label.
    const auto it = pin.find("label");
    if (it == pin.end() || !it->is_string())
        return std::nullopt;
    // Control characters become spaces and the ends are trimmed; a label that ends up empty counts
    // as none.
    const QString label = without_controls(json_text(*it));
    return label.isEmpty() ? std::nullopt : std::optional<QString>(label);
}

Json pins_json(const PinSet &set)
{
    Json pins = Json::array();
    for (const PinRecord &pin : set.pins)
        pins.push_back(pin_record_json(pin));
    return pins;
}

} // namespace

QString pin_set_time(const QDateTime &local_time)
{
    // No zone designator is written, so the stored text carries the wall-clock time only.
    return local_time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString proposed_sender(const Json &config)
{
    const auto drop = config.find("drop");
    if (drop != config.end() && drop->is_object()) {
        const QString name = json_member_text(*drop, "username").trimmed();
        if (!name.isEmpty())
            return name;
    }
    // The environment variables are tried in this order before the account lookup, and blank
    // values are skipped.
    for (const char *var : {"USERNAME", "USER", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(var).trimmed();
        if (!name.isEmpty())
            return name;
    }
    const QString account = account_name().trimmed();
    return account.isEmpty() ? QStringLiteral("me") : account;
}

QString clean_sender(const QString &raw)
{
    QString name = without_controls(raw);
    // Cut by code points so a multi-unit character is never split; the cut is trimmed again
    // because it can end in a space.
    const QList<uint> points = name.toUcs4();
    if (points.size() > SENDER_MAX_CHARS)
        name = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()),
                                 SENDER_MAX_CHARS)
                   .trimmed();
    return name.isEmpty() ? QString::fromLatin1(DEFAULT_SENDER) : name;
}

QString pin_path_problem(const QString &path)
{
    // Checked in this order, so the reason names the first problem found: a control character,
    // then an address, then a relative path.
    for (QChar c : path)
        if (is_control(c))
            return QStringLiteral("a control character in the path");
    if (has_url_scheme(path))
        return QStringLiteral("an address, not a folder path");
    if (!is_absolute_path(path))
        return QStringLiteral("not an absolute folder path");
    return QString();
}

Json pin_set_document(const PinSet &set, const QDateTime &exported)
{
    Json doc = Json::object();
    doc["corvane_pinset"] = 1;
    doc["from"] = jstr(set.sender);
    doc["exported"] = jstr(pin_set_time(exported));
    doc["pins"] = pins_json(set);
    return doc;
}

PinSet pin_set_for_export(const QString &sender, const std::vector<PinRecord> &records,
                          const ShareMap &shares, int *local_count)
{
    PinSet set{sender.trimmed(), {}};
    int local = 0;
    for (const PinRecord &r : records) {
        // A path on no known share comes back without a leading double backslash and is counted
        // local.
        const QString unc = resolve_to_unc(r.path, shares);
        if (!unc.startsWith(QLatin1String("\\\\")))
            ++local;
        // Local paths are still exported with their labels; the count only lets the caller warn
        // about them.
        set.pins.push_back({unc, r.label});
    }
    if (local_count)
        *local_count = local;
    return set;
}

QString pin_set_file_name(const QString &sender)
{
    return clean_file_name_or(sender + QStringLiteral(" - Corvane pins") +
                                  QLatin1String(PIN_SET_SUFFIX),
                              QStringLiteral("Corvane pins") + QLatin1String(PIN_SET_SUFFIX));
}

PinSetRead read_pin_set(const QByteArray &bytes, const ShareMap &shares)
{
    PinSetRead out;
    // The size cap is checked before parsing, so an oversized file is never parsed.
    if (bytes.size() > PIN_SET_MAX_BYTES) {
        out.reason = QStringLiteral("the file is larger than 1 MiB");
        return out;
    }
    const std::optional<Json> doc = parse_json(bytes);
    if (!doc || !doc->is_object()) {
        out.reason = doc ? QStringLiteral("not a JSON object") : QStringLiteral("not JSON");
        return out;
    }
    const auto pins = doc->find("pins");
    if (pins == doc->end() || !pins->is_array()) {
        out.reason = QStringLiteral("no list of pins");
        return out;
    }
    // The count cap covers every entry, including those later skipped or refused.
    if (pins->size() > size_t(PIN_SET_MAX_PINS)) {
        out.reason = QStringLiteral("more than %1 pins").arg(PIN_SET_MAX_PINS);
        return out;
    }
    out.set.sender = clean_sender(json_member_text(*doc, "from"));
    QSet<QString> seen;
    for (const Json &pin : *pins) {
        // Entries that are not objects or have no path are skipped without counting as refused.
        const QString raw = pin.is_object() ? json_member_text(pin, "path") : QString();
        if (raw.isEmpty())
            continue;
        // The raw path is checked before resolving, so a refused path never reaches
        // resolve_to_mapped_drive, and the resolved, normalised path is checked again because
        // resolving changes it.
        const QString path = pin_path_problem(raw).isEmpty()
                                 ? normalize_path(resolve_to_mapped_drive(raw, shares))
                                 : QString();
        if (path.isEmpty() || !pin_path_problem(path).isEmpty()) {
            ++out.refused;
            continue;
        }
        // Duplicates are compared lower-cased after normalising; the first one stays, and a later
        // one is neither kept nor counted as refused.
        if (seen.contains(path.toLower()))
            continue;
        seen.insert(path.toLower());
        out.set.pins.push_back({path, clean_label(pin)});
    }
    // Empty also covers a file whose pins were all refused or duplicates; reason stays empty then.
    out.status = out.set.pins.empty() ? PinSetStatus::Empty : PinSetStatus::Ok;
    return out;
}

void store_shared_set(Json &config, const PinSet &set, const QDateTime &imported)
{
    // A missing or non-object shared_pins starts afresh; other senders' sets are kept, and this
    // sender's set is replaced whole.
    Json shared = config.value("shared_pins", Json::object());
    if (!shared.is_object())
        shared = Json::object();
    Json entry = Json::object();
    entry["from"] = jstr(set.sender);
    entry["imported"] = jstr(pin_set_time(imported));
    entry["pins"] = pins_json(set);
    shared[jstr(set.sender)] = std::move(entry);
    config["shared_pins"] = std::move(shared);
}

bool remove_shared_set(Json &config, const QString &sender)
{
    const auto it = config.find("shared_pins");
    // Nothing is erased and false is returned when shared_pins is missing, is not an object, or
    // has no entry for this sender.
    if (it == config.end() || !it->is_object() || !it->contains(jstr(sender)))
        return false;
    it->erase(jstr(sender));
    return true;
}

std::optional<QString> shared_pin_label(const Json &config, const QString &sender,
                                        const QString &path)
{
    const auto sets = config.find("shared_pins");
    if (sets == config.end() || !sets->is_object())
        return std::nullopt;
    const auto set = sets->find(jstr(sender));
    if (set == sets->end())
        return std::nullopt;
    // Accepts the same two shapes as the list builder: a bare array, or an object whose pins
    // member is an array.
    const Json *pins = set->is_array() ? &*set : nullptr;
    if (set->is_object() && set->contains("pins") && (*set)["pins"].is_array())
        pins = &(*set)["pins"];
    if (!pins)
        return std::nullopt;
    // Paths match by path_key, and the first matching pin decides, so a match with a blank label
    // gives none even if a later pin has one.
    const QString key = path_key(path);
    for (const Json &pin : *pins) {
        if (!pin.is_object() || path_key(json_member_text(pin, "path")) != key)
            continue;
        const QString label = json_member_text(pin, "label").trimmed();
        return label.isEmpty() ? std::nullopt : std::optional<QString>(label);
    }
    return std::nullopt;
}

} // namespace corvane
