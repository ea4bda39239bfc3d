// The hand-written matchers against the regular expressions they stand for, run by PCRE2
// over many generated names: same match, same code end, same description start.

#include "bim/bim_decode.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <random>

using namespace corvane;

namespace {

// A pattern anchored at the very end of the text, with "." stopping only at a line feed.
QRegularExpression whole_text(const char *pattern, QRegularExpression::PatternOptions options = {})
{
    // The text must be a ^...$ pattern. PCRE's $ also matches before a final line feed, so names
    // such as "A-B-C-D-E\n" could match the expression but not the matcher; \A and \z pin the
    // match to the real ends.
    QString p = QString::fromLatin1(pattern);
    // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions that return void.
    EXPECT_TRUE(p.startsWith('^') && p.endsWith('$'));
    p = QStringLiteral("(*LF)\\A") + p.mid(1, p.size() - 2) + QStringLiteral("\\z");
    QRegularExpression re(p, options);
    // An invalid pattern is still returned, so every later comparison fails as well.
    EXPECT_TRUE(re.isValid()) << re.errorString().toStdString();
    return re;
}

// Seeded mt19937, so each run produces the same names and a failing name can be reproduced.
class NameGenerator {
public:
    explicit NameGenerator(unsigned seed) : rng_(seed) {}

    // Uniform in [0, n-1]; n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    QChar pick(QStringView chars) { return chars[below(int(chars.size()))]; }

    // Code-like names: fields of lengths around the limits, mostly proper separators, and a
    // tail of separators, white space, line feeds and words.
    QString code_like()
    {
        // Sixteen entries drawn uniformly, so the repeated lengths (1, 2, 4, 10) come up twice as
        // often as the others.
        static const int lengths[] = {0, 1, 1, 2, 2, 3, 4, 4, 6, 9, 10, 10, 11, 13, 14, 15};
        QString s;
        const int fields = 1 + below(12);
        for (int f = 0; f < fields; ++f) {
            if (f > 0) {
                // Separator odds out of 20: "-" 9, "_" 7, and one each for " ", "--", " - " and
                // "#".
                const int r = below(20);
                s += r < 9    ? QStringLiteral("-")
                     : r < 16 ? QStringLiteral("_")
                     : r < 17 ? QStringLiteral(" ")
                     : r < 18 ? QStringLiteral("--")
                     : r < 19 ? QStringLiteral(" - ")
                              : QStringLiteral("#");
            }
            const int length = lengths[below(16)];
            for (int i = 0; i < length; ++i)
                s += pick(below(10) == 0 ? u"+.\u00e9" : u"AbZ09xP1");
        }
        // Half of the names get a tail of 0 to 8 characters, and half of those then get "Title".
        if (below(2)) {
            const int length = below(9);
            for (int i = 0; i < length; ++i)
                s += pick(u" \t\n\r\v-_ -_aZ9.");
            if (below(2))
                s += QStringLiteral("Title");
        }
        return s;
    }

    // Anything over a small alphabet that has every character class of the pattern.
    QString noise()
    {
        QString s;
        const int length = below(40);
        // The alphabet includes several non-ASCII space, separator and zero-width characters
        // alongside the ASCII ones. The length may be 0, so the empty string is tested too.
        for (int i = 0; i < length; ++i)
            s += pick(u"Aa0+.-_- \t\n#\u00a0\u2009\u3000\u2028\u0085\u200b");
        return s;
    }

    QString token()
    {
        QString s;
        const int length = below(9);
        for (int i = 0; i < length; ++i)
            s += pick(u"PpCcX0123456789..\n \u0663");
        return s;
    }

private:
    std::mt19937 rng_;
};

// capturedStart returns -1 when the "desc" group takes no part, so in that case desc_start must
// also be -1.
void expect_same_as_pcre(const QRegularExpression &re, const QString &s)
{
    const QRegularExpressionMatch m = re.match(s);
    const std::optional<CodeMatch> mine = match_code(s);
    // A fatal failure returns only from this helper; the generated-names loop checks
    // HasFatalFailure to stop.
    ASSERT_EQ(mine.has_value(), m.hasMatch()) << s.toStdString();
    if (!mine)
        return;
    ASSERT_EQ(mine->code_end, m.capturedEnd(QStringLiteral("code"))) << s.toStdString();
    ASSERT_EQ(mine->desc_start, m.capturedStart(QStringLiteral("desc"))) << s.toStdString();
}

TEST(CodeMatcher, AgreesWithThePatternOnChosenNames)
{
    // With Unicode properties, \s and \d cover non-ASCII characters such as U+00A0, so the matcher
    // must treat them the same way.
    const QRegularExpression re =
        whole_text(CODE_PATTERN, QRegularExpression::UseUnicodePropertiesOption);
    const char *names[] = {
        "A-B-C-D-E",
        "A-B-C-D",
        "A-B-C-D-E-F-G-H-I-J-K",
        "A-B-C-D-E-F-G-H-I J",
        "A-B-C-D-E   ",
        "A-B-C-D-E -",
        "A-B-C-D-E - ",
        "A-B-C-D-E - x",
        "A-B-C-D-E \t-\t x",
        "A-B-C-D-E\t\t",
        "A-B-C-D-E\tx",
        "A-B-C-D-E----x",
        "A-B-C-D-E-F x\ny",
        "A-B-C-D-E-F- \nx",
        "A-B-C-D-E \n",
        "A-B-C-D-E\n",
        "A-B-C-D-E-F\n-x",
        "A-B-C-D-E-FFFFFFFFFFF",
        "A-B-C-D-E-F#",
        "A-B-C-D-E \u00a0x",
        "A-B-C-D-E\u00a0- x",
        "A-B-C-D-E\u3000\u2009-\u2028x",
        "A-B-C-D-E\u200b- x",
        "A+B-C-D-E-F",
        "AAAAAAAAAAAAAA-B-C-D-E",
        "AAAAAAAAAAAAAAA-B-C-D-E",
        "A-B..-+-C.-D+",
        "",
    };
    for (const char *name : names)
        expect_same_as_pcre(re, QString::fromUtf8(name));
}

TEST(CodeMatcher, AgreesWithThePatternOnGeneratedNames)
{
    const QRegularExpression re =
        whole_text(CODE_PATTERN, QRegularExpression::UseUnicodePropertiesOption);
    NameGenerator gen(20240611);
    // 150000 rounds of two names each: 300000 comparisons.
    for (int i = 0; i < 150000; ++i) {
        expect_same_as_pcre(re, gen.code_like());
        expect_same_as_pcre(re, gen.noise());
        // Stops at the first disagreement instead of reporting thousands.
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST(RevisionMatcher, AgreesWithThePatterns)
{
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    const QRegularExpression rev = whole_text(REV_PATTERN, ci);
    const QRegularExpression wip = whole_text(REV_WIP_PATTERN, ci);
    const QRegularExpression shared = whole_text(REV_SHARED_PATTERN, ci);
    const QRegularExpression published = whole_text(REV_PUBLISHED_PATTERN, ci);
    NameGenerator gen(7);
    for (int i = 0; i < 50000; ++i) {
        const QString token = gen.token();
        // The raw token is compared, including empty tokens and tokens with spaces or line feeds.
        ASSERT_EQ(is_revision_token(token), rev.match(token).hasMatch()) << token.toStdString();
        if (token.isEmpty())
            continue;
        // The state patterns see the trimmed, upper-cased token. revision_state gets the raw token
        // and must reach the same answer. WIP is tested first, then Shared, then Published; if
        // none match, the state is the empty string.
        const QString r = token.trimmed().toUpper();
        const QString state = wip.match(r).hasMatch()         ? QStringLiteral("WIP")
                              : shared.match(r).hasMatch()    ? QStringLiteral("Shared")
                              : published.match(r).hasMatch() ? QStringLiteral("Published")
                                                              : QString();
        ASSERT_EQ(revision_state(token).state, state) << token.toStdString();
    }
}

} // namespace
