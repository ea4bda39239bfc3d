/*
 * Checks that the snippet SQL functions registered by SnippetReader return exactly the strings
 * FTS5's built-in snippet() returns. Three hundred seeded pseudo-random texts go into an fts5
 * table, and three quarters of them also get a content_marks row holding the TextTokenizer marks,
 * keyed by the fts rowid. Each query is then run at three token counts. Every matching row
 * compares cv_snippet with snippet under one set of markers, and cv_snippet_whole with snippet
 * under another. The function is registered before any query runs and released only after the last
 * one.
 */
#include "index/snippet.h"
#include "index/sqlite.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvane;

namespace {

// cv_snippet() must give exactly what FTS5's snippet() gives, from stored marks and from the
// whole text, on texts built to move the window around: repeated and overlapping matches,
// sentence ends in every spacing, matches at both ends, short texts, non-ASCII words.
TEST(Snippet, SameTextAsFts5Snippet)
{
    SqliteDb db(":memory:");
    // content_marks.id is filled from the fts rowid just inserted, so a marks row and its text
    // share one id.
    db.exec("CREATE VIRTUAL TABLE content USING fts5(path UNINDEXED, text);"
            "CREATE TABLE content_marks (id INTEGER PRIMARY KEY, bytes INTEGER NOT NULL, "
            "tokens INTEGER NOT NULL, marks BLOB NOT NULL)");
    SnippetReader reader(db.handle());
    reader.register_function();
    const TextTokenizer tokenizer(db.handle());

    // The fixed seed makes every run build the same texts, so a failing row number can be
    // reproduced.
    std::mt19937 rng(19);
    const std::vector<std::string> words = {"fire",  "escape", "stair", "steel",      "lobby",
                                            "plan",  "the",    "of",    "façade",     "Straße",
                                            "naïve", "x",      "12",    "fire-escape"};
    const std::vector<std::string> gaps = {" ", " ",   " ",    "  ", ". ", ".\n", ":\t",  ", ",
                                           ".", " . ", "\n\n", " (", ") ", " - ", "... ", "\r\n"};
    auto pick = [&](const auto &v) -> const auto & { return v[rng() % v.size()]; };
    SqliteStatement ins = db.prepare("INSERT INTO content(path, text) VALUES ('p', ?1)");
    SqliteStatement mark =
        db.prepare("INSERT INTO content_marks(id, bytes, tokens, marks) VALUES (?1, ?2, ?3, ?4)");
    for (int d = 0; d < 300; ++d) {
        // Every tenth text (d = 0, 10, 20, …) has 1 to 15 words, so a snippet window often covers
        // the whole text; the others have 1 to 200 words.
        const int n = d % 10 == 0 ? int(rng() % 15) + 1 : int(rng() % 200) + 1;
        // About a third of the texts open with a separator, so a match need not sit at byte 0.
        std::string text = rng() % 3 == 0 ? pick(gaps) : "";
        for (int i = 0; i < n; ++i)
            text += pick(words) + (i + 1 < n || rng() % 2 ? pick(gaps) : "");
        ins.bind(1, text).run();
        // The statement is reset after each run so it can be bound and run again for the next
        // text.
        ins.reset();
        if (d % 4 != 3) { // a quarter of the texts have no marks: cut from the whole text
            const TextMarks m = tokenizer.marks(text);
            mark.bind(1, db.last_insert_rowid())
                .bind(2, m.bytes)
                .bind(3, m.tokens)
                .bind(4, m.blob)
                .run();
            mark.reset();
        }
    }

    const std::vector<std::string> queries = {"fire",
                                              "escape",
                                              "stair",
                                              "steel",
                                              "\"fire escape\"",
                                              "\"escape stair\"",
                                              "fire OR stair",
                                              "fire stair",
                                              "esc*",
                                              "st*",
                                              "façade",
                                              "strasse",
                                              "naive",
                                              "lobby NOT plan",
                                              "NEAR(fire lobby, 3)",
                                              "\"the of\"",
                                              "x OR 12",
                                              "\"stair steel\" OR \"steel lobby\"",
                                              "fire OR fire*",
                                              "plan"};
    int rows = 0;
    for (const std::string &q : queries) {
        // A window of 2 tokens is narrower than the two-word phrase queries, while 30 tokens is
        // wider than many of the short texts.
        for (int ntok : {12, 2, 30}) {
            const std::string n = std::to_string(ntok);
            // Column 1 is text, since path is column 0; the two marker sets differ so that marker
            // handling is not tied to one choice.
            SqliteStatement st = db.prepare("SELECT rowid, snippet(content, 1, '[', ']', '...', " +
                                            n + "), cv_snippet(content, 1, '[', ']', '...', " + n +
                                            "), cv_snippet_whole(content, 1, '<', '>', '~', " + n +
                                            "), snippet(content, 1, '<', '>', '~', " + n +
                                            ") FROM content WHERE content MATCH ?1");
            st.bind(1, q);
            while (st.step()) {
                ++rows;
                // This compares the built-in snippet with cv_snippet, both using bracket markers.
                ASSERT_EQ(st.str(1), st.str(2)) << q << " row " << st.int64(0) << " tokens " << n;
                // This compares cv_snippet_whole with the built-in snippet, both using angle
                // markers and the tilde ellipsis.
                ASSERT_EQ(st.str(4), st.str(3)) << q << " row " << st.int64(0) << " tokens " << n;
            }
        }
    }
    // This fails if most queries quietly matched nothing and so compared too little.
    EXPECT_GT(rows, 5000);
    EXPECT_TRUE(reader.agrees_with_builtin());
    reader.release();
}

} // namespace
