// Any byte string as a file name through the decoder and the revision operations: no crash,
// no undefined behaviour, the results hold together, and the code matcher agrees with PCRE2.

#include "bim/bim_decode.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace corvane;

namespace {

void check(bool ok, const char *what, const QString &name)
{
    if (ok)
        return;
    std::fprintf(stderr, "bim_fuzz: %s for \"%s\"\n", what, name.toUtf8().constData());
    std::abort();
}

const BimFields &fields()
{
    // Overlapping codes (B1 as level and status, M2 as level and type, a numeric role) and
    // case variants, so every lookup path has something to find.
    static const BimFields f = BimFields::from_json(Json::parse(R"({
        "level": {"ZZ": "Multiple", "XX": "None", "GF": "Ground", "00": "Ground", "01": "One",
                  "gf": "ground", "M2": "Mezzanine", "B1": "Basement"},
        "type": {"DR": "Drawing", "M2": "2D model", "01": "Odd type"},
        "role": {"A": "Architect", "E": "Electrical", "00": "Zero"},
        "status": {"S2": "Information", "B1": "Partial", "p01": "Odd status"}
    })"));
    return f;
}

const QRegularExpression &code_regex()
{
    // The matcher's \s is Unicode white space (QChar::isSpace: \t to \r, U+0085 and the
    // separators), as trimming the stem is; PCRE2's own \s is ASCII only without UCP.
    static const QRegularExpression re = [] {
        QString pattern = QString::fromLatin1(CODE_PATTERN).mid(1).chopped(1);
        pattern.replace(QStringLiteral("\\s"), QStringLiteral("[\\t-\\r\\x{85}\\p{Z}]"));
        return QRegularExpression(QStringLiteral("(*LF)\\A") + pattern + QStringLiteral("\\z"));
    }();
    return re;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const BimBreakdown b = decode_full(name, fields());
    const DecodedName line = decode_filename(name, fields());
    check(line.line == b.summary && line.has_code == b.has_code, "line differs", name);
    const QString stem = bim_stem(name);
    if (b.has_code) {
        check(b.tokens.size() >= 5 && b.tokens.size() <= 9, "token count", name);
        check(stem.startsWith(b.code), "code is not the start of the stem", name);
        check(b.fields.size() >= 2 && b.fields[0].raw == b.tokens[0], "project field", name);
        check(!b.summary.isEmpty(), "empty summary", name);
        check(b.revision == revision_of(name), "revision", name);
    } else {
        check(b.summary == stem && b.fields.empty() && b.revision.isEmpty(), "no code", name);
    }

    if (stem.size() <= 2000) {
        const QRegularExpressionMatch m = code_regex().match(stem);
        const std::optional<CodeMatch> mine = match_code(stem);
        check(mine.has_value() == m.hasMatch(), "matcher differs from PCRE2", name);
        if (mine) {
            check(mine->code_end == m.capturedEnd(QStringLiteral("code")) &&
                      mine->desc_start == m.capturedStart(QStringLiteral("desc")),
                  "match bounds differ from PCRE2", name);
        }
    }

    const RevisionInfo info = revision_full(name);
    check(info.token.isEmpty() == info.note.isEmpty(), "revision note", name);
    check(info.token.isEmpty() || is_revision_token(info.token), "revision token", name);
    const RevisionState state = revision_state(name);
    check(state.state.isEmpty() || !state.note.isEmpty(), "state note", name);
    for (const char *action : {"draft", "shared", "published"}) {
        const QString next = next_revision(name, QString::fromLatin1(action));
        check(next.startsWith(QLatin1Char('P')) || next.startsWith(QLatin1Char('C')), "next", name);
        // What the wizard proposes its own check must recognise, and call standard when it
        // started from nothing usable.
        const RevisionState next_state = revision_state(next);
        if (state.state.isEmpty())
            check(next_state.conforms, "next code from no code is non-standard", name);
        else if (state.conforms)
            check(!next_state.state.isEmpty(), "next code of a standard one unrecognised", name);
    }
    try {
        next_revision(name, name + QStringLiteral("?"));
        check(false, "unknown action accepted", name);
    } catch (const UnknownRevisionAction &) {
    }

    const QString applied = apply_revision_to_filename(name, QStringLiteral("P02"));
    if (!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
        !name.contains(QLatin1Char(':')))
        check(revision_of(applied) == QLatin1String("P02"), "applied revision not found", name);
    return 0;
}
