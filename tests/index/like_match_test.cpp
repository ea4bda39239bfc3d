/*
 * Checks LikePattern against SQLite's own LIKE. A seeded fuzz loop builds texts from an alphabet
 * of awkward characters and derives keywords with wildcards and case flips. It then requires
 * matches() to agree with an in-memory SQLite query, a scan() over two pieces of the text followed
 * by done() to agree the same way, and each literal run of a matching keyword to be found by LIKE
 * on its own. A second test covers inputs the pattern refuses and a few edge cases.
 */
#include "index/like_match.h"
#include "index/sqlite.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvane;

namespace {

// The matcher against SQLite's own LIKE, on texts and keywords built from the characters that
// trip such matchers up: both letter cases, the wildcards themselves as text, separators,
// accented, CJK and four-byte characters, and letters whose case SQLite leaves alone.
TEST(LikePattern, SameAsSqliteLike)
{
    SqliteDb db(":memory:");
    // Wrapping the keyword in '%' on both sides turns the query into a containment test, the same
    // question matches() answers.
    SqliteStatement like = db.prepare("SELECT ?1 LIKE '%' || ?2 || '%'");
    // A fixed seed keeps any failing case reproducible from run to run.
    std::mt19937 rng(7);
    const std::vector<std::string> alphabet = {"a",
                                               "A",
                                               "b",
                                               "B",
                                               "z",
                                               "Z",
                                               "0",
                                               "1",
                                               "/",
                                               "\\",
                                               "_",
                                               "%",
                                               " ",
                                               ".",
                                               "-",
                                               "é",
                                               "É",
                                               "ß",
                                               "ẞ",
                                               "日",
                                               "本",
                                               "ﬁ",
                                               "\xF0\x9D\x84\x9E",
                                               "ı",
                                               "I",
                                               "K",
                                               "\u212A",
                                               "\x7F"};
    auto text = [&](size_t max) {
        std::string t;
        // The length counts alphabet entries, not bytes, and may be zero, so empty texts are
        // tested too.
        const size_t n = rng() % (max + 1);
        for (size_t i = 0; i < n; ++i)
            t += alphabet[rng() % alphabet.size()];
        return t;
    };
    int matched = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string t = text(12);
        // A keyword: a piece of the text or of a random one, with wildcards and case changes.
        std::string k = rng() % 3 ? t.substr(0, rng() % (t.size() + 1)) : text(5);
        if (rng() % 2 && !t.empty())
            k = t.substr(rng() % t.size());
        std::string kw;
        for (size_t p = 0; p < k.size(); ++p) {
            const int r = int(rng() % 14);
            // Only a byte that is not a UTF-8 continuation byte (top bits 10) is swapped for '_',
            // but swapping a lead byte still strands its continuation bytes.
            if (r == 0 && (static_cast<unsigned char>(k[p]) & 0xC0) != 0x80)
                kw += '_';
            else if (r == 1)
                kw += '%';
            else if (r == 2 && std::isalpha(static_cast<unsigned char>(k[p])))
                kw += char(k[p] ^ 0x20);
            else
                kw += k[p];
        }
        // Keep whole characters: a wildcard may have replaced a lead byte.
        if (!like_text_ok(kw))
            continue;
        const LikePattern pat(kw);
        ASSERT_TRUE(pat.usable()) << kw;
        like.bind(1, t).bind(2, kw);
        ASSERT_TRUE(like.step());
        const bool expected = like.int64(0) == 1;
        // Resetting lets the one prepared statement be bound again for the next pair.
        like.reset();
        ASSERT_EQ(pat.matches(t), expected) << "'" << t << "' LIKE '%" << kw << "%'";
        matched += expected;
        // A split anywhere between characters, as a folder and a name.
        for (size_t cut = 0; cut <= t.size(); ++cut) {
            // Cuts inside a multibyte character are skipped; cut == t.size() still runs and leaves
            // an empty second piece.
            if (cut < t.size() && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80)
                continue;
            // The state returned by scanning the first piece is fed into the scan of the second,
            // so a match spanning the cut must still be found.
            ASSERT_EQ(pat.done(pat.scan(t.substr(cut), pat.scan(t.substr(0, cut)))), expected)
                << t << " cut at " << cut << " kw " << kw;
        }
        if (expected) {
            // For each matching text, every literal run of the keyword must occur in it as a plain
            // substring.
            for (const std::string &run : pat.literal_runs()) {
                like.bind(1, t).bind(2, run);
                ASSERT_TRUE(like.step());
                EXPECT_EQ(like.int64(0), 1) << t << " run " << run;
                like.reset();
            }
        }
    }
    // Guards the generator itself: with too few matches the comparisons would mostly test the
    // no-match case.
    EXPECT_GT(matched, 3000);
}

TEST(LikePattern, RefusesWhatSqliteReadsOtherwise)
{
    // An embedded NUL, malformed UTF-8 sequences, 65 plain characters and 2000 wildcards must all
    // leave the pattern unusable.
    for (const std::string &bad :
         {std::string("a\0b", 3), std::string("\xC3"), std::string("\xED\xA0\x80"),
          std::string("\xEF\xBF\xBE"), std::string("\xC0\x80"), std::string(65, 'x'),
          std::string(2000, '%')}) {
        EXPECT_FALSE(LikePattern(bad).usable()) << bad.size();
        // Only the short inputs go to like_text_ok, because the two long ones are refused for
        // their length, not their text.
        if (bad.size() < 10) {
            EXPECT_FALSE(like_text_ok(bad));
        }
    }
    // This keyword is 129 bytes long and still usable, so the limit that refuses 65 x's does not
    // apply to the keyword's whole length.
    EXPECT_TRUE(LikePattern(std::string(64, 'x') + "%" + std::string(64, 'y')).usable());
    EXPECT_TRUE(LikePattern("%%").any());
    EXPECT_TRUE(LikePattern("").matches(""));
    EXPECT_TRUE(LikePattern("a/b").needs_any_of("/\\"));
    EXPECT_FALSE(LikePattern("a_b").needs_any_of("/\\"));
    // The expected order puts the three-letter run first, while the two-letter runs keep their
    // keyword order.
    EXPECT_EQ(LikePattern("ab_cde%fg").literal_runs(),
              (std::vector<std::string>{"cde", "ab", "fg"}));
}

} // namespace
