/*
 * Finds a section's byte range by scanning for a line whose trimmed text is the bracketed header,
 * then reads a key or inserts a line inside that range, or appends a new section, leaving other
 * bytes unchanged. The escaping helpers build values: desktop_exec_arg quotes an argument, doubles
 * '%', then applies keyfile_escape.
 */
#include "platform/keyfile.h"

#include <QList>
#include <QString>
#include <algorithm>

namespace corvane {

std::optional<std::pair<qsizetype, qsizetype>> keyfile_section(const QByteArray &text,
                                                               const QByteArray &name)
{
    const QByteArray header = '[' + name + ']';
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype eol = text.indexOf('\n', pos);
        if (eol < 0)
            eol = text.size();
        if (text.mid(pos, eol - pos).trimmed() == header) {
            // When the header is the last line and has no newline, the body is clamped to the
            // text's end, so the range is empty (body == end == size).
            const qsizetype body = std::min(eol + 1, text.size());
            qsizetype end = body;
            while (end < text.size()) {
                qsizetype next = text.indexOf('\n', end);
                if (next < 0)
                    next = text.size();
                // Any line whose trimmed text starts with '[' ends the section, so the range keeps
                // the blank lines before the next header.
                if (text.mid(end, next - end).trimmed().startsWith('['))
                    break;
                end = std::min(next + 1, text.size());
            }
            return std::make_pair(body, end);
        }
        pos = eol + 1;
    }
    return std::nullopt;
}

std::optional<QByteArray> keyfile_value(const QByteArray &text, const QByteArray &section,
                                        const QByteArray &key)
{
    const auto body = keyfile_section(text, section);
    if (!body)
        return std::nullopt;
    for (const QByteArray &line : text.mid(body->first, body->second - body->first).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // eq > 0 rejects lines that start with '=', and '#' comment lines are skipped; with
        // duplicate keys the first one wins.
        if (eq > 0 && !line.trimmed().startsWith('#') && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

QByteArray keyfile_add_line(const QByteArray &text, const QByteArray &section,
                            const QByteArray &line)
{
    QByteArray out = text;
    if (const auto body = keyfile_section(text, section)) {
        // Example: body "a=1\n\n" with at = 5 backs up to 4, just after "a=1\n", giving
        // "a=1\nline\n\n".
        qsizetype at = body->second;
        // After the section's last entry, before the blank lines that part it from the next.
        while (at - 2 >= body->first && out.at(at - 1) == '\n' && out.at(at - 2) == '\n')
            --at;
        QByteArray insert = line + '\n';
        // Only a section ending at a final line without a newline reaches here; the prepended
        // newline keeps the new line off that entry.
        if (at > 0 && out.at(at - 1) != '\n')
            insert.prepend('\n');
        out.insert(at, insert);
        return out;
    }
    // The existing text is closed with a newline, then one blank line parts it from the new
    // section; empty text gets the section alone.
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += '\n';
    if (!out.isEmpty())
        out += '\n';
    out += '[' + section + "]\n" + line + '\n';
    return out;
}

QString keyfile_escape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString desktop_exec_arg(const QString &arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted so it still yields one "" argument.
    bool quote = arg.isEmpty();
    for (QChar c : arg)
        quote = quote || reserved.contains(c);
    QString out;
    if (!quote) {
        out = arg;
    } else {
        out = QLatin1Char('"');
        for (QChar c : arg) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    }
    // Doubling runs after quoting, so '%' is doubled inside quotes too. The final escape then
    // doubles the quoting backslashes: a"b becomes "a\"b", stored as "a\\"b".
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    return keyfile_escape(out);
}

} // namespace corvane
