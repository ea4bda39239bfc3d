#pragma once
// Snippets of stored PDF text, cut from the few hundred bytes around their match.
//
// FTS5's snippet() tokenizes the whole document twice for every row it returns (once to find
// where sentences start, once to copy the chosen window) and scores each match against every
// other one, so a search that returns long manuals costs milliseconds per row. cv_snippet()
// gives the same text: it chooses the window by the same rules from the match positions, and
// reads only that window, found through marks stored beside each text (the byte offset of
// every 64th token and the tokens that start a sentence). A text without marks is tokenized
// whole, as snippet() does.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// The connection's FTS5 interface, or null where SQLite has none.
fts5_api *fts5_api_of(sqlite3 *db);

// Marks of one stored text, as content_marks keeps them.
struct TextMarks {
    int64_t bytes = 0;  // size of the text the marks were taken from
    int64_t tokens = 0; // its number of tokens
    std::string blob;   // checkpoints and sentence starts, encoded
};

// The default tokenizer of the connection's full-text tables, for computing marks on any
// thread while the connection is open.
class TextTokenizer {
public:
    explicit TextTokenizer(sqlite3 *db);
    TextMarks marks(std::string_view text) const;

private:
    fts5_tokenizer api_{};
    void *user_ = nullptr;
};

// State of cv_snippet() on one connection: the statements it reads marks and text windows
// with, made on first use and released before the connection closes.
class SnippetReader {
public:
    explicit SnippetReader(sqlite3 *db);
    ~SnippetReader();
    SnippetReader(const SnippetReader &) = delete;
    SnippetReader &operator=(const SnippetReader &) = delete;

    // Registers cv_snippet(table, column, open, close, ellipsis, tokens) with the arguments of
    // snippet(). Throws IndexError when the connection has no FTS5.
    void register_function();
    // Compares cv_snippet() with snippet() on a small sample of texts in a temporary table; a
    // SQLite whose snippet() chooses or cuts differently makes the caller use snippet().
    bool agrees_with_builtin();
    // Statements and blob handles of the last search; before the connection closes.
    void release();

    // For cv_snippet() itself.
    struct Impl;
    Impl &impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane
