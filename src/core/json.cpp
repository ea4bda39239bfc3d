#include "core/json.h"

#include <QFile>
#include <QSaveFile>

namespace corvane {

std::string dump_json(const Json &value)
{
    return value.dump(2, ' ', true, Json::error_handler_t::replace);
}

namespace {

// Parses without recursion and refuses text nested deeper than JSON_MAX_DEPTH.
std::optional<Json> parse_bounded(const QByteArray &text)
{
    bool too_deep = false;
    const Json::parser_callback_t depth_check = [&too_deep](int depth, Json::parse_event_t,
                                                            Json &) {
        if (depth > JSON_MAX_DEPTH)
            too_deep = true;
        return !too_deep; // discarded values are never built
    };
    Json parsed = Json::parse(text.constBegin(), text.constEnd(), depth_check, false);
    if (parsed.is_discarded() || too_deep)
        return std::nullopt;
    return parsed;
}

} // namespace

std::optional<Json> parse_json(const QByteArray &bytes)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    if (std::optional<Json> parsed = parse_bounded(data))
        return parsed;
    // Not valid as UTF-8: try the bytes as Latin-1, which a hand edit in a legacy code
    // page produces; if that parses too, the text was only mis-encoded.
    const QByteArray utf8 = QString::fromLatin1(data).toUtf8();
    if (utf8 == data)
        return std::nullopt;
    return parse_bounded(utf8);
}

std::optional<Json> read_json_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse_json(file.readAll());
}

bool write_json_file(const QString &path, const Json &value, QString *error)
{
    const std::string text = dump_json(value);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString json_text(const Json &value)
{
    return value.is_string() ? qstr(value.get<std::string>()) : QString();
}

QString json_member_text(const Json &object, const char *key)
{
    if (!object.is_object())
        return QString();
    auto it = object.find(key);
    return it == object.end() ? QString() : json_text(*it);
}

} // namespace corvane
