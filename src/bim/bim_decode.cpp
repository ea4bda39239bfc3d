#include "bim/bim_decode.h"

#include "core/locations.h"
#include "platform/process.h"

#include <QFileInfo>
#include <mutex>

namespace corvane {

namespace {

bool is_ascii_letter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_ascii_digit(char16_t c) { return c >= '0' && c <= '9'; }

bool is_first_field_char(char16_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }

bool is_field_char(char16_t c) { return is_first_field_char(c) || c == '+' || c == '.'; }

bool is_field_separator(char16_t c) { return c == '-' || c == '_'; }

// [-_ ] of the pattern.
bool is_title_separator(char16_t c) { return c == '-' || c == '_' || c == ' '; }

// \s: the white space that trimming the stem removes too (QChar::isSpace), so a no-break or
// other Unicode space after the code separates the title just as it would end the stem.
bool is_white_space(char16_t c) { return QChar::isSpace(c); }

bool is_all_digits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (!is_ascii_digit(c.unicode()))
            return false;
    }
    return true;
}

bool has_letter_run(QStringView s, int run)
{
    int n = 0;
    for (QChar c : s) {
        n = is_ascii_letter(c.unicode()) ? n + 1 : 0;
        if (n >= run)
            return true;
    }
    return false;
}

QString trim_title_separators(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && is_title_separator(s[b].unicode()))
        ++b;
    while (e > b && is_title_separator(s[e - 1].unicode()))
        --e;
    return s.mid(b, e - b).toString();
}

// The tail after the code: \s*[-_ ]{1,3}\s*(.+) up to the end, tried in the order a
// backtracking matcher tries it (each greedy part longest first). Gives the start of the
// description group, or -1. `last_line_feed` is the index of the stem's last line feed (or
// -1): the group's "." takes anything else, so the group must start after it.
qsizetype match_title_tail(QStringView s, qsizetype q, qsizetype last_line_feed)
{
    const qsizetype n = s.size();
    qsizetype lead = 0; // the longest white-space run at q
    while (q + lead < n && is_white_space(s[q + lead].unicode()))
        ++lead;
    const qsizetype lead_end = q + lead;
    for (qsizetype a = lead; a >= 0; --a) {
        const qsizetype p = q + a;
        qsizetype seps = 0;
        while (seps < 3 && p + seps < n && is_title_separator(s[p + seps].unicode()))
            ++seps;
        for (qsizetype b = seps; b >= 1; --b) {
            const qsizetype j = p + b;
            // White space after the separators; inside the leading run its length is known.
            qsizetype space = 0;
            if (j < lead_end) {
                space = lead_end - j;
            } else {
                while (j + space < n && is_white_space(s[j + space].unicode()))
                    ++space;
            }
            // The longest white space that still leaves the group at least one character;
            // shorter white space cannot help when the group would then hold a line feed.
            const qsizetype c = std::min(space, n - 1 - j);
            if (c >= 0 && j + c > last_line_feed)
                return j + c;
        }
    }
    return -1;
}

QStringList split_code(QStringView code)
{
    QStringList tokens;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= code.size(); ++i) {
        if (i == code.size() || is_field_separator(code[i].unicode())) {
            tokens.append(code.mid(start, i - start).toString());
            start = i + 1;
        }
    }
    return tokens;
}

// The number: from the last token to the first, the first of at least three digits.
QString find_number(const QStringList &tokens)
{
    for (qsizetype i = tokens.size() - 1; i >= 0; --i) {
        if (tokens[i].size() >= 3 && is_all_digits(tokens[i]))
            return tokens[i];
    }
    return QString();
}

bool is_no_level_code(const QString &upper)
{
    return upper == QLatin1String("XX") || upper == QLatin1String("ZZ");
}

// Everything decode_filename and decode_full share, computed once per name.
struct Decoded {
    QString stem;
    bool has_code = false;
    QString code;
    QStringList tokens;
    QString description;
    QString level; // empty: no level shown
    FoundCode type;
    FoundCode role;
    QString number;
};

Decoded decode(QStringView stem, const BimFields &fields)
{
    Decoded d;
    d.stem = stem.toString();
    const std::optional<CodeMatch> m = match_code(stem);
    if (!m)
        return d;
    d.has_code = true;
    d.code = d.stem.left(m->code_end);
    d.tokens = split_code(d.code);
    if (m->desc_start >= 0) {
        QString desc = trim_title_separators(stem.mid(m->desc_start));
        if (has_letter_run(desc, 3))
            d.description = std::move(desc);
    }
    d.level = _find_level(fields, d.tokens).value_or(QString());
    d.type = _find(fields, u"type", d.tokens);
    d.role = _find(fields, u"role", d.tokens);
    d.number = find_number(d.tokens);
    return d;
}

QString readable_line(const Decoded &d)
{
    if (!d.has_code)
        return d.stem;
    if (!d.description.isEmpty()) {
        if (!d.level.isEmpty() && !d.description.toLower().contains(d.level.toLower()))
            return d.level + QStringLiteral(" \u2013 ") + d.description;
        return d.description;
    }
    QStringList parts;
    for (const QString *text : {&d.level, &d.type.text, &d.role.text}) {
        if (!text->isEmpty())
            parts.append(*text);
    }
    if (!d.number.isEmpty())
        parts.append(QStringLiteral("No. ") + d.number);
    return parts.isEmpty() ? d.code : parts.join(QStringLiteral(" \u00b7 "));
}

struct FieldsCache {
    std::mutex mutex;
    std::shared_ptr<const BimFields> fields;
    std::optional<QStringList> candidates;
};

FieldsCache &fields_cache()
{
    static FieldsCache cache;
    return cache;
}

} // namespace

void BimTable::insert(const QString &code, const QString &text)
{
    entries_.emplace_back(code, text);
    by_code_.insert(code.toUpper(), text);
}

const QString *BimTable::find(const QString &token) const
{
    const auto it = by_code_.constFind(token.toUpper());
    return it == by_code_.constEnd() ? nullptr : &*it;
}

const BimTable *BimFields::table(QStringView name) const
{
    if (name == u"level")
        return &level;
    if (name == u"type")
        return &type;
    if (name == u"role")
        return &role;
    if (name == u"status")
        return &status;
    return nullptr;
}

BimFields BimFields::from_json(const Json &root)
{
    BimFields fields;
    if (!root.is_object())
        return fields;
    const std::pair<BimTable *, const char *> members[] = {{&fields.level, "level"},
                                                           {&fields.type, "type"},
                                                           {&fields.role, "role"},
                                                           {&fields.status, "status"}};
    for (const auto &[table, key] : members) {
        const auto it = root.find(key);
        if (it == root.end() || !it->is_object())
            continue;
        for (const auto &[code, text] : it->items()) {
            if (text.is_string())
                table->insert(qstr(code), qstr(text.get<std::string>()));
        }
    }
    return fields;
}

QStringList bim_fields_candidates()
{
    return {BIM_FIELDS_PATH(),
            QFileInfo(executable_path()).absolutePath() + QStringLiteral("/bim_fields.json")};
}

BimFields load_fields_from(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        const std::optional<Json> root = read_json_file(path);
        if (root && root->is_object())
            return BimFields::from_json(*root);
    }
    return {};
}

std::shared_ptr<const BimFields> _load_fields()
{
    FieldsCache &cache = fields_cache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    if (!cache.fields) {
        cache.fields = std::make_shared<const BimFields>(
            load_fields_from(cache.candidates ? *cache.candidates : bim_fields_candidates()));
    }
    return cache.fields;
}

void reset_fields_cache(std::optional<QStringList> candidates)
{
    FieldsCache &cache = fields_cache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.fields.reset();
    cache.candidates = std::move(candidates);
}

std::optional<CodeMatch> match_code(QStringView s)
{
    // Every field is a maximal run of its characters: a field cut short would be followed by
    // a field character, which nothing in the pattern accepts. So the fields are fixed by the
    // text, and the only choices left are how many fields the code takes (most first) and
    // where the description group starts.
    const qsizetype n = s.size();
    qsizetype field_end[9];
    qsizetype pos = 0;
    while (pos < n && is_first_field_char(s[pos].unicode()))
        ++pos;
    if (pos == 0 || pos > 14)
        return std::nullopt;
    field_end[0] = pos;
    int count = 1;
    while (count < 9 && pos < n && is_field_separator(s[pos].unicode())) {
        qsizetype end = pos + 1;
        while (end < n && is_field_char(s[end].unicode()))
            ++end;
        const qsizetype length = end - pos - 1;
        if (length < 1 || length > 10)
            break;
        field_end[count++] = pos = end;
    }
    if (count < 5)
        return std::nullopt;
    // The code holds no line feed; the last one after it bounds where a description may start.
    qsizetype last_line_feed = s.indexOf(u'\n', field_end[4]);
    for (qsizetype next = last_line_feed; next >= 0; next = s.indexOf(u'\n', next + 1))
        last_line_feed = next;
    for (int k = count; k >= 5; --k) {
        const qsizetype code_end = field_end[k - 1];
        if (code_end == n)
            return CodeMatch{code_end, -1};
        const qsizetype desc = match_title_tail(s, code_end, last_line_feed);
        if (desc >= 0)
            return CodeMatch{code_end, desc};
    }
    return std::nullopt;
}

QString bim_stem(const QString &filename) { return name_stem(filename).trimmed().toString(); }

FoundCode _find(const BimFields &fields, QStringView table_name, const QStringList &tokens)
{
    const BimTable *table = fields.table(table_name);
    if (!table)
        return {};
    for (const QString &token : tokens) {
        if (const QString *text = table->find(token))
            return {*text, token};
    }
    return {};
}

std::optional<QString> _find_level(const BimFields &fields, const QStringList &tokens)
{
    QStringList upper;
    upper.reserve(tokens.size());
    for (const QString &token : tokens)
        upper.append(token.toUpper());

    for (const QString &u : upper) {
        if (is_all_digits(u) || is_no_level_code(u))
            continue;
        if (const QString *text = fields.level.find(u))
            return *text;
    }

    // A numeric code may as well be the volume: trust it only as the single candidate
    // before the type code, and only when no "no level" code stands before it.
    qsizetype type_at = -1;
    for (qsizetype i = 0; i < tokens.size() && type_at < 0; ++i) {
        if (fields.type.find(upper[i]))
            type_at = i;
    }
    if (type_at < 0)
        return std::nullopt;
    const QString *found = nullptr;
    int candidates = 0;
    for (qsizetype i = 0; i < type_at; ++i) {
        if (is_no_level_code(upper[i]))
            return std::nullopt;
        if (!is_all_digits(upper[i]))
            continue;
        if (const QString *text = fields.level.find(upper[i])) {
            found = text;
            ++candidates;
        }
    }
    if (candidates == 1)
        return *found;
    return std::nullopt;
}

DecodedName decode_filename(const QString &filename, const BimFields &fields)
{
    const Decoded d = decode(name_stem(filename).trimmed(), fields);
    return {readable_line(d), d.has_code};
}

DecodedName decode_filename(const QString &filename)
{
    return decode_filename(filename, *_load_fields());
}

BimBreakdown decode_full(const QString &filename, const BimFields &fields)
{
    const QStringView stem = name_stem(filename);
    const Decoded d = decode(stem.trimmed(), fields);
    BimBreakdown out;
    out.summary = readable_line(d);
    if (!d.has_code)
        return out;
    out.has_code = true;
    out.code = d.code;
    out.tokens = d.tokens;
    out.description = d.description;

    out.fields.push_back({QStringLiteral("Project"), d.tokens[0], d.tokens[0]});
    out.fields.push_back({QStringLiteral("Originator"), d.tokens[1], d.tokens[1]});
    if (!d.level.isEmpty()) {
        QString raw;
        for (const QString &token : d.tokens) {
            const QString *text = fields.level.find(token);
            if (text && *text == d.level) {
                raw = token;
                break;
            }
        }
        out.fields.push_back({QStringLiteral("Level"), raw, d.level});
    }
    const FoundCode status = _find(fields, u"status", d.tokens);
    const std::pair<const char *, const FoundCode *> coded[] = {
        {"Type", &d.type}, {"Role", &d.role}, {"Status", &status}};
    for (const auto &[name, found] : coded) {
        if (!found->token.isEmpty())
            out.fields.push_back({QLatin1String(name), found->token, found->text});
    }
    if (!d.number.isEmpty()) {
        out.number = d.number;
        out.fields.push_back(
            {QStringLiteral("Number"), d.number, QStringLiteral("No. ") + d.number});
    }
    out.revision = revision_of_stem(stem);
    if (!out.revision.isEmpty())
        out.fields.push_back({QStringLiteral("Revision"), out.revision, out.revision});
    return out;
}

BimBreakdown decode_full(const QString &filename) { return decode_full(filename, *_load_fields()); }

} // namespace corvane
