#pragma once
// PDF text in the office store: the words of a text as the local store's full-text table
// takes them, and its full-text queries turned into conditions on those words.
//
// The words come from SQLite's own default tokenizer (the one the local store's content table
// uses), run on a private in-memory connection, so both stores see the same words by
// construction. A text is kept beside its words, written " w1 w2 w3 ": a phrase is then a
// substring (" w1 w2 "), a prefix one without the closing space, and both go through a
// trigram index.

#include "index/sqlite.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ContentTokenizer {
public:
    // Throws IndexError when this SQLite has no full-text engine.
    ContentTokenizer();
    ~ContentTokenizer();
    ContentTokenizer(const ContentTokenizer &) = delete;
    ContentTokenizer &operator=(const ContentTokenizer &) = delete;

    // The words of `text`, folded as the index folds them; thread-safe.
    std::vector<std::string> tokens(std::string_view text) const;
    // " w1 w2 ... " (a single space when there are none): the stored form.
    std::string word_form(std::string_view text) const;

    // Snippets as the local store cuts them (snippet(..., '[', ']', '...', 12)) for texts
    // matched by the full-text query `query`: each text is matched on its own in a private
    // table. An entry is empty for a text the query does not match there.
    std::vector<std::string> snippets(const std::string &query,
                                      const std::vector<std::string> &texts) const;

private:
    mutable std::mutex lock_;
    SqliteDb db_;
    void *user_ = nullptr;
    struct Api;
    std::unique_ptr<Api> api_;
};

// A full-text query as a boolean condition on a words column: `sql` holds `$n` marks
// numbered from `first_param`, with `params` their values in order. Understood: words and
// "quoted phrases", `+` joining phrases, a trailing `*` (prefix), AND, OR, NOT, implicit AND
// and parentheses, with the engine's precedence. Phrases without words drop out as the engine
// drops them; a query left with none matches nothing (`matches_nothing`). NEAR groups, column
// filters and `^` are refused, as is anything the engine would not parse: IndexError.
struct TextCondition {
    std::string sql;
    std::vector<std::string> params;
    bool matches_nothing = false;
};
TextCondition text_condition(const ContentTokenizer &tok, std::string_view query,
                             const std::string &column, int first_param);

// The condition of one phrase (the whole of `words`, searched as the combined search does).
TextCondition phrase_condition(const ContentTokenizer &tok, std::string_view words,
                               const std::string &column, int first_param);

} // namespace corvane
