/*
 * Turns arbitrary text into a name a file system can hold and reports why it changed.
 * clean_file_name drops forbidden and control characters and unpaired surrogates, trims dots and
 * blanks at the end, refuses empty results and device names, and shortens names longer than
 * max_bytes of UTF-8 with cut_utf8, keeping a short extension.
 */
#include "core/name_clean.h"

#include "platform/paths.h"

#include <QStringList>

namespace corvane {

bool is_forbidden_name_char(QChar c)
{
    switch (c.unicode()) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

QString without_forbidden_name_chars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!is_forbidden_name_char(c))
            out.append(c);
    return out;
}

namespace {

// Besides the punctuation above, the control characters below 0x20 and those from 0x7F through
// 0x9F count as forbidden.
bool is_forbidden(char32_t c)
{
    return (c < 0x80 && is_forbidden_name_char(QChar(char16_t(c)))) || c < 0x20 ||
           (c >= 0x7F && c <= 0x9F);
}

bool is_device_name(const QString &name)
{
    // Windows resolves these to devices whatever the extension, and ignores trailing blanks.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                      QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                      QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(stem))
        return true;
    // COM1 to COM9 and LPT1 to LPT9, the stem already upper-cased; "COM0" and "COM10" pass.
    return stem.size() == 4 &&
           (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

// Strips trailing dots and blanks, then blanks at the start; a leading dot stays. Example: "
// a.txt. " gives "a.txt".
QString trim_end_dots_and_blanks(QString s)
{
    int end = s.size();
    while (end > 0 && (s.at(end - 1) == QLatin1Char('.') || s.at(end - 1).isSpace()))
        --end;
    s.truncate(end);
    return s.trimmed();
}

} // namespace

// Counts the UTF-8 length of each code point and stops before the first one that would exceed
// max_bytes, so neither a multi-byte character nor a surrogate pair is split. Example: "aé€" with
// max_bytes 4 keeps "aé" (1 + 2 bytes; € needs 3).
QString cut_utf8(const QString &text, int max_bytes)
{
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        const char32_t c =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                : text.at(i).unicode();
        const int units = c > 0xFFFF ? 2 : 1;
        const int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + len > max_bytes)
            break;
        bytes += len;
        i += units;
    }
    return text.left(i);
}

CleanedName clean_file_name(const QString &name, int max_bytes)
{
    QString kept;
    kept.reserve(name.size());
    bool removed = false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar ch = name.at(i);
        // A valid surrogate pair is kept whole; a lone surrogate falls through to the check below
        // and is dropped.
        if (ch.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            kept += ch;
            kept += name.at(++i);
            continue;
        }
        if (is_forbidden(ch.unicode()) || ch.isSurrogate()) {
            removed = true;
            continue;
        }
        kept += ch;
    }
    QString cleaned = trim_end_dots_and_blanks(kept);
    QString reason;
    if (removed)
        reason = QStringLiteral("characters that file names cannot contain were removed");
    else if (cleaned != name)
        reason = QStringLiteral("blanks or dots at the ends were removed");

    if (cleaned.isEmpty())
        return {QString(),
                QStringLiteral("the name is empty once unusable characters are removed")};
    if (is_device_name(cleaned))
        return {QString(),
                QStringLiteral("\"%1\" is a name Windows reserves for a device").arg(cleaned)};

    // Example: a 300-byte stem with ".pdf" and max_bytes 255 keeps ".pdf" (4 bytes, at most 16 and
    // under 127), cuts the stem to 251 bytes, then trims its end again.
    if (cleaned.toUtf8().size() > max_bytes) {
        const NameParts parts = split_extension(cleaned);
        const int ext_bytes = int(parts.extension.toUtf8().size());
        // A long "extension" is really part of the name; only a short one is worth keeping.
        if (!parts.extension.isEmpty() && ext_bytes <= 16 && ext_bytes < max_bytes / 2)
            cleaned = trim_end_dots_and_blanks(cut_utf8(parts.stem, max_bytes - ext_bytes)) +
                      parts.extension;
        else
            cleaned = trim_end_dots_and_blanks(cut_utf8(cleaned, max_bytes));
        reason = reason.isEmpty() ? QStringLiteral("the name was shortened to fit")
                                  : reason + QStringLiteral(", and the name was shortened to fit");
    }
    return {cleaned, reason};
}

QString clean_file_name_or(const QString &name, const QString &fallback, int max_bytes)
{
    const CleanedName c = clean_file_name(name, max_bytes);
    return c.name.isEmpty() ? fallback : c.name;
}

} // namespace corvane
