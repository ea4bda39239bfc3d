#include "core/office_setting.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <cstring>

namespace corvane {

namespace {

// True only for the ASCII characters 0-9, a-f and A-F.
bool hex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool valid_percent_escapes(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != QLatin1Char('%'))
            continue;
        // A % needs two more characters after it: in "ab%4" the % is at index 2 and the size is 4,
        // so 2 + 2 >= 4 and the check fails. Skipping past the two digits stops the parser from
        // treating them as the start of another escape.
        if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

// Used only for comparing keys and for messages; the rebuilt address keeps each parameter in its
// original encoded form.
QString decoded(const QString &s) { return QUrl::fromPercentEncoding(s.toUtf8()); }

// postgresql://[user[:password]@][host][,host...][/dbname][?key=value&...]
OfficeUriCheck check_uri_form(const QString &text, qsizetype prefix)
{
    OfficeUriCheck out;
    QString rest = text.mid(prefix);
    if (!valid_percent_escapes(rest)) {
        out.problem = QStringLiteral("a % that is not followed by two hex digits");
        return out;
    }
    // As libpq reads it: the user part ends at the first @ before any /.
    qsizetype at = -1;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == QLatin1Char('/'))
            break;
        if (rest[i] == QLatin1Char('@')) {
            at = i;
            break;
        }
    }
    QString user;
    if (at >= 0) {
        user = rest.left(at);
        rest = rest.mid(at + 1);
        // Only the first colon splits the user from the password, so "bob:a:b@host" keeps the user
        // "bob" and drops "a:b".
        const qsizetype colon = user.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            out.had_password = true;
            user = user.left(colon);
        }
    }
    QString query;
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    QStringList kept;
    if (!query.isEmpty()) {
        for (const QString &param : query.split(QLatin1Char('&'))) {
            if (param.isEmpty())
                continue;
            const qsizetype eq = param.indexOf(QLatin1Char('='));
            // An eq of 0 means an empty key, as in "=x", and -1 means there is no = at all; either
            // one refuses the whole address. Empty parameters from "&&" or a trailing & were
            // skipped just above.
            if (eq <= 0) {
                out.problem = QStringLiteral("“%1” has no value").arg(decoded(param));
                return out;
            }
            // The key is compared after percent-decoding and trimming, so "password%20=x" is taken
            // out as well.
            if (decoded(param.left(eq)).trimmed() == QLatin1String("password")) {
                out.had_password = true;
                continue;
            }
            kept << param;
        }
    }
    out.uri = text.left(prefix) + (at >= 0 ? user + QLatin1Char('@') : QString()) + rest +
              (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&')));
    return out;
}

// key = value words; a value may be quoted with ' and hold \' and \\.
OfficeUriCheck check_keyword_form(const QString &text)
{
    OfficeUriCheck out;
    QStringList kept;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skip_space = [&] {
        while (i < n && text[i].isSpace())
            ++i;
    };
    // Each pass reads one key, then an =, then one value; blanks are allowed on either side of the
    // =.
    while (true) {
        skip_space();
        if (i >= n)
            break;
        const qsizetype start = i;
        // A key ends at an = or at a blank, so "host = x" still parses, while "host x" reports
        // that host is not followed by =.
        while (i < n && text[i] != QLatin1Char('=') && !text[i].isSpace())
            ++i;
        const QString key = text.mid(start, i - start);
        skip_space();
        if (i >= n || text[i] != QLatin1Char('=')) {
            out.problem = QStringLiteral("“%1” is not followed by =").arg(key);
            return out;
        }
        ++i;
        skip_space();
        if (i < n && text[i] == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < n) {
                // A backslash skips the character after it, so \' does not close the quote. A lone
                // backslash as the very last character is read as an ordinary character.
                if (text[i] == QLatin1Char('\\') && i + 1 < n) {
                    i += 2;
                    continue;
                }
                if (text[i] == QLatin1Char('\'')) {
                    closed = true;
                    ++i;
                    break;
                }
                ++i;
            }
            if (!closed) {
                out.problem = QStringLiteral("a quote that is not closed");
                return out;
            }
        } else {
            while (i < n && !text[i].isSpace()) {
                if (text[i] == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                ++i;
            }
        }
        // Here the key is matched exactly as written, unlike the URI form, which decodes and trims
        // it first.
        if (key == QLatin1String("password")) {
            out.had_password = true;
            continue;
        }
        // Each kept word is copied from its original text, including any blanks around = and any
        // quotes, so it reads back the same way.
        kept << text.mid(start, i - start);
    }
    // Kept words are rejoined with single spaces: "host=idx1  password='a b' dbname=corvane"
    // becomes "host=idx1 dbname=corvane".
    out.uri = kept.join(QLatin1Char(' '));
    return out;
}

} // namespace

OfficeUriCheck check_office_uri(const QString &raw)
{
    const QString text = raw.trimmed();
    // Blank input counts as a valid, empty setting: uri is empty and problem is empty.
    if (text.isEmpty())
        return {};
    // Only these two prefixes choose the URI form; every other text, including other schemes, goes
    // to the key=value parser.
    for (const char *prefix : {"postgresql://", "postgres://"}) {
        if (text.startsWith(QLatin1String(prefix)))
            return check_uri_form(text, qsizetype(strlen(prefix)));
    }
    return check_keyword_form(text);
}

QString office_index_setting(const Json &config)
{
    const auto it = config.find(OFFICE_INDEX_KEY);
    if (it == config.end() || !it->is_string())
        return QString();
    const OfficeUriCheck check = check_office_uri(QString::fromStdString(it->get<std::string>()));
    // A setting that cannot be read is returned as unset rather than passed on.
    return check.ok() ? check.uri : QString();
}

bool take_password_out_of_setting(Json &config)
{
    const auto it = config.find(OFFICE_INDEX_KEY);
    if (it == config.end() || !it->is_string())
        return false;
    const OfficeUriCheck check = check_office_uri(QString::fromStdString(it->get<std::string>()));
    // When nothing was removed, config is left untouched and the caller has nothing to save.
    if (!check.ok() || !check.had_password)
        return false;
    *it = check.uri.toStdString();
    return true;
}

QString office_uri_note(const OfficeUriCheck &check)
{
    // A problem takes precedence over a removed password. A result with neither gives no note at
    // all.
    if (!check.ok())
        return QStringLiteral("That isn't a connection address Corvane can read (%1). It should "
                              "look like postgresql://server/database or host=server "
                              "dbname=database.")
            .arg(check.problem);
    if (check.had_password)
        return QStringLiteral("The password was taken out: Corvane never keeps one in its "
                              "settings. Put it in ~/.pgpass (or a PostgreSQL service file) on "
                              "this computer.");
    return QString();
}

} // namespace corvane
