/*
 * Finds, classifies and advances revision tokens of the P/C scheme in file names. The stem is cut
 * by hand from after the last slash, backslash or drive letter to the last dot. The revision is
 * the first piece of that stem, between hyphens, underscores or spaces, that is_revision_token
 * accepts. That test allows a dotted minor of any length after P or C, while parse_scheme, behind
 * revision_state and next_revision, allows the dot only after P and at most three digits each
 * side, so a found token can still be classed as unrecognised.
 */
#include "bim/revision.h"

#include "platform/paths.h"

namespace corvane {

namespace {

bool is_digit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

bool is_piece_separator(QChar c)
{
    return c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(' ');
}

qsizetype digit_run(QStringView s, qsizetype from)
{
    qsizetype i = from;
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i - from;
}

bool is_letter(QChar c, char upper)
{
    return c.unicode() == char16_t(upper) || c.unicode() == char16_t(upper - 'A' + 'a');
}

// One code of the numbering scheme, split into its numbers (views into the parsed text).
struct SchemeCode {
    enum Kind { None, Wip, Shared, Published } kind = None;
    QStringView major; // the number of a shared or published code
    QStringView minor;
};

// "P01" is Shared with major "01", "C2" Published, "P01.02" WIP with minor "02"; "C01.02",
// "P0001", "P01.02A" and "P" are None. Callers upper-case first, though the letter tests accept
// either case.
SchemeCode parse_scheme(QStringView r)
{
    SchemeCode code;
    if (r.size() < 2 || !(is_letter(r[0], 'P') || is_letter(r[0], 'C')))
        return code;
    const qsizetype major = digit_run(r, 1);
    if (major < 1 || major > 3)
        return code;
    code.major = r.mid(1, major);
    if (1 + major == r.size()) {
        code.kind = is_letter(r[0], 'P') ? SchemeCode::Shared : SchemeCode::Published;
        return code;
    }
    if (!is_letter(r[0], 'P') || r[1 + major] != QLatin1Char('.'))
        return code;
    const qsizetype minor = digit_run(r, 2 + major);
    if (minor < 1 || minor > 3 || 2 + major + minor != r.size())
        return code;
    code.minor = r.mid(2 + major, minor);
    code.kind = SchemeCode::Wip;
    return code;
}

int number(QStringView digits)
{
    return digits.toInt(); // at most three ASCII digits
}

// Plain loops: these run over whole names, which can be long.
qsizetype last_path_separator(QStringView s)
{
    const char16_t *d = s.utf16();
    for (qsizetype i = s.size() - 1; i >= 0; --i) {
        if (d[i] == u'/' || d[i] == u'\\')
            return i;
    }
    return -1;
}

// Where the extension of a name without folders starts (its last dot); the name's size when
// it has none. As split_extension: a dot among the leading dots starts no extension.
qsizetype extension_start(QStringView name)
{
    const char16_t *d = name.utf16();
    qsizetype dot = name.size() - 1;
    while (dot >= 0 && d[dot] != u'.')
        --dot;
    qsizetype leading = 0;
    while (leading < name.size() && d[leading] == u'.')
        ++leading;
    // "a.b.pdf" gives 3, the start of ".pdf"; ".bashrc" and "..x" give their size, so no
    // extension; "plan." gives 4, an extension of just the dot.
    return dot <= 0 || dot < leading ? name.size() : dot;
}

struct Piece {
    qsizetype start = -1; // -1: none
    qsizetype end = -1;
};

// The first piece of `stem` between hyphens, underscores and spaces that is a revision token.
Piece first_revision_piece(QStringView stem)
{
    qsizetype start = 0;
    // i runs to stem.size() so the last piece is tested too; empty and one-character pieces are
    // passed over, as no token is shorter than two. For "ABC-XX-P02 Plan" the pieces are ABC, XX
    // and P02, giving {7, 10}; the first qualifying piece from the left wins, whatever field it is
    // in.
    for (qsizetype i = 0; i <= stem.size(); ++i) {
        if (i < stem.size() && !is_piece_separator(stem[i]))
            continue;
        if (i - start >= 2 && is_revision_token(stem.mid(start, i - start)))
            return {start, i};
        start = i + 1;
    }
    return {};
}

} // namespace

bool is_revision_token(QStringView token)
{
    // Accepts "P1", "p01.5" and "C3.10"; refuses "P", "P01." and "P0001".
    if (token.size() < 2 || !(is_letter(token[0], 'P') || is_letter(token[0], 'C')))
        return false;
    const qsizetype major = digit_run(token, 1);
    if (major < 1 || major > 3)
        return false;
    const qsizetype end = 1 + major;
    if (end == token.size())
        return true;
    if (token[end] != QLatin1Char('.'))
        return false;
    const qsizetype minor = digit_run(token, end + 1);
    return minor >= 1 && end + 1 + minor == token.size();
}

QStringView name_stem(QStringView filename)
{
    qsizetype start = last_path_separator(filename) + 1;
    // A drive prefix such as "C:plan.pdf" is skipped only when no separator was found; the result
    // is a view into filename.
    if (start == 0 && has_drive_letter(filename.left(2).toString()))
        start = 2;
    const QStringView name = filename.mid(start);
    return name.left(extension_start(name));
}

StemAndExtension split_last_extension(const QString &path)
{
    const qsizetype start = last_path_separator(path) + 1;
    const qsizetype cut = start + extension_start(QStringView(path).mid(start));
    return {path.left(cut), path.mid(cut)};
}

QString revision_of(const QString &filename) { return revision_of_stem(name_stem(filename)); }

QString revision_of_stem(QStringView stem)
{
    const Piece piece = first_revision_piece(stem);
    return piece.start < 0 ? QString()
                           : stem.mid(piece.start, piece.end - piece.start).toString().toUpper();
}

RevisionState revision_state(const QString &rev)
{
    // The empty test comes before trimming, so text of only blanks is reported as unrecognised
    // rather than as no revision.
    if (rev.isEmpty())
        return {};
    const QString r = rev.trimmed().toUpper();
    const SchemeCode code = parse_scheme(r);
    if (code.kind == SchemeCode::None)
        return {QString(), false, QStringLiteral("unrecognised revision format")};
    struct Kind {
        const char *state;
        const char *note;
        const char *padded; // the conforming form
    };
    static const Kind kinds[] = {
        {"WIP", "WIP (work in progress, S0)", "P0n.nn"},
        {"Shared", "Shared (issued, S1-S7)", "P0n"},
        {"Published", "Published (contractual, A/B)", "C0n"},
    };
    // kinds is indexed from Wip, so its rows must stay in the order of the Kind enumerators that
    // follow None.
    const Kind &kind = kinds[code.kind - SchemeCode::Wip];
    RevisionState out;
    out.state = QLatin1String(kind.state);
    // Standard means a two-digit major and, for WIP, a two-digit minor: "P1" is Shared with the
    // note ending "expected P0n".
    out.conforms =
        code.major.size() == 2 && (code.kind != SchemeCode::Wip || code.minor.size() == 2);
    out.note = QLatin1String(kind.note);
    if (!out.conforms)
        out.note +=
            QStringLiteral(" - non-standard padding, expected ") + QLatin1String(kind.padded);
    return out;
}

RevisionInfo revision_full(const QString &filename)
{
    RevisionInfo info;
    info.token = revision_of(filename);
    if (info.token.isEmpty())
        return info;
    const RevisionState state = revision_state(info.token);
    info.state = state.state;
    info.conforms = state.conforms;
    info.note = state.note;
    return info;
}

UnknownRevisionAction::UnknownRevisionAction(const QString &action)
    : std::invalid_argument("next_revision: unknown action '" + action.toStdString() + "'")
{
}

QString next_revision(const QString &rev, const QString &action)
{
    const QString r = rev.trimmed().toUpper();
    const SchemeCode code = parse_scheme(r);
    // The width of the current code's number is kept, so a code the check calls standard is
    // followed by one it calls standard too. Without a code the two-digit scheme applies. The
    // padded scheme counts from 01; the unpadded one, kept for codes already written that way,
    // from 0.
    const int width = code.kind == SchemeCode::None ? 2 : int(code.major.size());
    // After "P1" a fresh number starts at 0; after "P001" it starts at 1 and is written "001".
    const int first = width == 1 ? 0 : 1;
    const auto num = [width](int n) {
        return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
    };
    if (action == QLatin1String("draft")) {
        if (code.kind == SchemeCode::Wip) {
            // The major stays as written and the minor is always at least two digits wide, never
            // cut: "P01.09" gives "P01.10", "P01.099" gives "P01.100".
            return QStringLiteral("P%1.%2")
                .arg(code.major)
                .arg(number(code.minor) + 1, 2, 10, QLatin1Char('0'));
        }
        // From "P02" the draft opens the next shared number, "P03.01". From a published code or
        // none it starts over at the first number, "P01.01", or "P0.01" after a one-digit code.
        if (code.kind == SchemeCode::Shared)
            return QStringLiteral("P%1.01").arg(num(number(code.major) + 1));
        return QStringLiteral("P%1.01").arg(num(first));
    }
    if (action == QLatin1String("shared")) {
        // Sharing a WIP drops its minor: "P02.05" gives "P02"; "P99" gives "P100", as arg only
        // pads and never limits.
        if (code.kind == SchemeCode::Wip)
            return QStringLiteral("P") + code.major.toString();
        if (code.kind == SchemeCode::Shared)
            return QStringLiteral("P") + num(number(code.major) + 1);
        return QStringLiteral("P") + num(first);
    }
    if (action == QLatin1String("published")) {
        // Only a published code advances; any other starts at "C01", or "C0" after a one-digit
        // code.
        if (code.kind == SchemeCode::Published)
            return QStringLiteral("C") + num(number(code.major) + 1);
        return QStringLiteral("C") + num(first);
    }
    // Actions are matched case-sensitively, so "Draft" also throws.
    throw UnknownRevisionAction(action);
}

QString apply_revision_to_filename(const QString &filename, const QString &new_rev)
{
    const StemAndExtension parts = split_last_extension(filename);
    const Piece piece = first_revision_piece(parts.stem);
    // With no token the code is appended with a hyphen: "Plan.pdf" and "P01.01" give
    // "Plan-P01.01.pdf". Otherwise new_rev replaces the piece as given, not upper-cased.
    if (piece.start < 0)
        return parts.stem + QLatin1Char('-') + new_rev + parts.extension;
    return parts.stem.left(piece.start) + new_rev + parts.stem.mid(piece.end) + parts.extension;
}

} // namespace corvane
