/*
 * Turns text and full-text queries into the word lists and LIKE conditions of the office store,
 * using SQLite's unicode61 tokenizer so both stores split and fold words the same way.
 * ContentTokenizer holds a private in-memory connection: tokens and word_form run the tokenizer
 * directly, and snippets borrows a one-row FTS5 table on that connection. text_condition parses a
 * query into a tree of Node values with Parser, drops wordless phrases with prune, and writes SQL
 * and parameters with emit. phrase_condition skips the parser and emits a single phrase.
 */
#include "index/office_text.h"

#include "index/snippet.h"

#include <memory>

namespace corvane {

struct ContentTokenizer::Api {
    fts5_tokenizer t{};
};

namespace {

// FTS5 token callback: the context is the caller's output vector, and each token is copied using
// its byte length n, because the token is not NUL-terminated.
int collect(void *ctx, int flags, const char *token, int n, int, int)
{
    // Colocated synonyms are not produced by the default tokenizer; skip them all the same.
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    static_cast<std::vector<std::string> *>(ctx)->emplace_back(token, size_t(n));
    return SQLITE_OK;
}

} // namespace

// Keeps the unicode61 tokenizer's methods and user data for tokens, and creates the one-row table
// that snippets reuses on every call.
ContentTokenizer::ContentTokenizer() : db_(":memory:"), api_(std::make_unique<Api>())
{
    fts5_api *api = fts5_api_of(db_.handle());
    if (!api || api->xFindTokenizer(api, "unicode61", &user_, &api_->t) != SQLITE_OK)
        throw IndexError("no full-text tokenizer");
    db_.exec("CREATE VIRTUAL TABLE cv_one USING fts5(text)");
}

ContentTokenizer::~ContentTokenizer() = default;

std::vector<std::string> ContentTokenizer::tokens(std::string_view text) const
{
    std::vector<std::string> out;
    Fts5Tokenizer *tok = nullptr;
    // A new tokenizer instance with no arguments (default options) for each call; it is deleted
    // before rc is checked, so it is released even when tokenizing fails.
    if (api_->t.xCreate(user_, nullptr, 0, &tok) != SQLITE_OK)
        throw IndexError("tokenizer unavailable", SQLITE_NOMEM);
    const int rc = api_->t.xTokenize(tok, &out, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                     int(text.size()), collect);
    api_->t.xDelete(tok);
    if (rc != SQLITE_OK)
        throw IndexError("tokenizer failed", rc);
    return out;
}

std::string ContentTokenizer::word_form(std::string_view text) const
{
    // Leading and trailing spaces let every word be matched as " word ": "Hello, World" gives "
    // hello world ", and empty text gives " ".
    std::string out = " ";
    for (const std::string &t : tokens(text)) {
        out += t;
        out += ' ';
    }
    return out;
}

std::vector<std::string> ContentTokenizer::snippets(const std::string &query,
                                                    const std::vector<std::string> &texts) const
{
    std::vector<std::string> out;
    // One shared table serves all callers, so the whole clear, insert and snippet sequence for
    // each text must run without interleaving; const_cast is needed because the method is const.
    std::lock_guard<std::mutex> guard(lock_);
    SqliteDb &db = const_cast<SqliteDb &>(db_);
    SqliteStatement clear = db.prepare("DELETE FROM cv_one");
    SqliteStatement ins = db.prepare("INSERT INTO cv_one (rowid, text) VALUES (1, ?1)");
    SqliteStatement cut = db.prepare(
        "SELECT snippet(cv_one, 0, '[', ']', '...', 12) FROM cv_one WHERE cv_one MATCH ?1");
    for (const std::string &t : texts) {
        // The table is emptied before each insert so that the text is always the only row, rowid
        // 1, and its snippet matches what it would get on its own.
        clear.run();
        clear.reset();
        ins.bind(1, t).run();
        ins.reset();
        cut.bind(1, query);
        out.push_back(cut.step() ? cut.str(0) : std::string());
        cut.reset();
    }
    // Leaves the table empty so the last text is not kept in memory until the next call.
    clear.run();
    return out;
}

namespace {

// The engine's bareword characters: ASCII letters and digits, '_', 0x1A and every byte of a
// multi-byte character.
bool bareword_char(unsigned char c)
{
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c == '_' || c == 0x1A;
}

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A node of the parsed query: a phrase (its words, prefix or not) or an operator.
struct Node {
    enum Kind { Phrase, And, Or, Not } kind = Phrase;
    std::vector<std::string> words;
    bool prefix = false;
    std::unique_ptr<Node> l, r;
};

class Parser {
public:
    // q is held as a view, so the query text must outlive the parser; i_ is the read position and
    // moves forward only.
    Parser(const ContentTokenizer &tok, std::string_view q) : tok_(tok), q_(q) {}

    std::unique_ptr<Node> parse()
    {
        auto n = parse_or();
        skip();
        // Input left over after a complete expression, such as a stray ')' or a "col:" filter, is
        // a syntax error.
        if (i_ < q_.size())
            fail();
        return n;
    }

private:
    [[noreturn]] void fail() const { throw IndexError("fts5: syntax error", SQLITE_ERROR); }
    void skip()
    {
        while (i_ < q_.size() && space(q_[i_]))
            ++i_;
    }
    // The next bareword without consuming it.
    std::string_view peek_word()
    {
        skip();
        size_t j = i_;
        while (j < q_.size() && bareword_char(static_cast<unsigned char>(q_[j])))
            ++j;
        return q_.substr(i_, j - i_);
    }
    // peek_word reads the whole bareword, so "ORANGE" does not count as the keyword OR; keywords
    // are case-sensitive.
    bool at_keyword(std::string_view kw)
    {
        if (peek_word() != kw)
            return false;
        return true;
    }
    bool at_phrase_start()
    {
        skip();
        if (i_ >= q_.size())
            return false;
        const char c = q_[i_];
        if (c == '"' || c == '(')
            return true;
        // Characters that cannot start a phrase, such as ')', '*' or ':', end the run of implicit
        // ANDs.
        if (!bareword_char(static_cast<unsigned char>(c)))
            return false;
        const std::string_view w = peek_word();
        return w != "AND" && w != "OR" && w != "NOT";
    }

    // Precedence from loosest to tightest is OR, AND, NOT, then implicit AND; "a OR b c NOT d"
    // parses as a OR ((b AND c) NOT d).
    std::unique_ptr<Node> parse_or()
    {
        auto l = parse_and();
        while (at_keyword("OR")) {
            // at_keyword has already skipped the spaces, so i_ sits on the keyword and is moved
            // just past it.
            i_ += 2;
            l = bin(Node::Or, std::move(l), parse_and());
        }
        return l;
    }
    std::unique_ptr<Node> parse_and()
    {
        auto l = parse_not();
        while (at_keyword("AND")) {
            i_ += 3;
            l = bin(Node::And, std::move(l), parse_not());
        }
        return l;
    }
    std::unique_ptr<Node> parse_not()
    {
        auto l = parse_primary();
        while (at_keyword("NOT")) {
            i_ += 3;
            l = bin(Node::Not, std::move(l), parse_primary());
        }
        return l;
    }
    // A parenthesised query, or phrases side by side (an AND that binds tighter than NOT);
    // the engine takes no parenthesis beside a phrase.
    std::unique_ptr<Node> parse_primary()
    {
        skip();
        if (i_ < q_.size() && q_[i_] == '(') {
            ++i_;
            auto n = parse_or();
            skip();
            if (i_ >= q_.size() || q_[i_] != ')')
                fail();
            ++i_;
            return n;
        }
        auto l = parse_phrase();
        while (at_phrase_start()) {
            skip();
            // A parenthesised group directly after a phrase, as in "a (b)", is refused.
            if (q_[i_] == '(')
                fail();
            l = bin(Node::And, std::move(l), parse_phrase());
        }
        return l;
    }
    std::unique_ptr<Node> parse_phrase()
    {
        skip();
        if (i_ >= q_.size() || q_[i_] == '(' || q_[i_] == ')')
            fail();
        // Phrases joined with '+' are one phrase.
        auto n = std::make_unique<Node>();
        while (true) {
            skip();
            if (i_ >= q_.size())
                fail();
            std::string text;
            if (q_[i_] == '"') {
                ++i_;
                while (true) {
                    if (i_ >= q_.size())
                        fail();
                    if (q_[i_] == '"') {
                        // A doubled quote inside a quoted phrase stands for one quote: "say
                        // ""hi""" reads as say "hi".
                        if (i_ + 1 < q_.size() && q_[i_ + 1] == '"') {
                            text += '"';
                            i_ += 2;
                            continue;
                        }
                        ++i_;
                        break;
                    }
                    text += q_[i_++];
                }
            } else {
                const std::string_view w = peek_word();
                if (w.empty() || w == "AND" || w == "OR" || w == "NOT")
                    fail();
                // NEAR followed by '(' opens a NEAR group and is refused; a bare NEAR is treated
                // as an ordinary word.
                if (w == "NEAR") {
                    size_t j = i_ + w.size();
                    while (j < q_.size() && space(q_[j]))
                        ++j;
                    if (j < q_.size() && q_[j] == '(')
                        throw IndexError("NEAR queries are not supported by the office index",
                                         SQLITE_ERROR);
                }
                text = std::string(w);
                i_ += w.size();
            }
            // A '*' may only end a phrase, so "a* + b" fails here when the loop comes back for b.
            if (n->prefix)
                fail(); // a '*' ends the phrase
            // Punctuation-only text gives no tokens and adds no words; such a phrase is removed
            // later by prune.
            for (std::string &t : tok_.tokens(text))
                n->words.push_back(std::move(t));
            skip();
            if (i_ < q_.size() && q_[i_] == '*') {
                ++i_;
                n->prefix = true;
                skip();
            }
            if (i_ < q_.size() && q_[i_] == '+') {
                ++i_;
                continue;
            }
            break;
        }
        return n;
    }
    static std::unique_ptr<Node> bin(Node::Kind k, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
    {
        auto n = std::make_unique<Node>();
        n->kind = k;
        n->l = std::move(l);
        n->r = std::move(r);
        return n;
    }

    const ContentTokenizer &tok_;
    std::string_view q_;
    size_t i_ = 0;
};

// Phrases without words drop out: the engine leaves them out of the expression.
std::unique_ptr<Node> prune(std::unique_ptr<Node> n)
{
    if (!n)
        return n;
    if (n->kind == Node::Phrase)
        return n->words.empty() ? nullptr : std::move(n);
    n->l = prune(std::move(n->l));
    n->r = prune(std::move(n->r));
    if (!n->l)
        return n->kind == Node::Not ? nullptr : std::move(n->r);
    if (!n->r)
        return std::move(n->l);
    return n;
}

// Parameter numbers come from the size of params, so they are consecutive in emit order: with
// first = 3, "a OR b c" gives ($3 OR ($4 AND $5)).
void emit(const Node &n, const std::string &column, int first, TextCondition &out)
{
    switch (n.kind) {
    case Node::Phrase: {
        // Words are wrapped as "% w1 w2 %" and the stored form is " w1 w2 ... ", so a phrase
        // matches only whole adjacent words; a prefix phrase drops the closing space, so "foo*"
        // becomes "% foo%" and matches " food ".
        std::string pattern = "% ";
        for (size_t i = 0; i < n.words.size(); ++i) {
            if (i)
                pattern += ' ';
            pattern += n.words[i];
        }
        pattern += n.prefix ? "%" : " %";
        out.params.push_back(std::move(pattern));
        out.sql +=
            column + " LIKE $" + std::to_string(first + int(out.params.size()) - 1) + " ESCAPE ''";
        return;
    }
    case Node::And:
    case Node::Or:
    case Node::Not:
        out.sql += '(';
        emit(*n.l, column, first, out);
        // NOT becomes AND NOT, which keeps rows matching the left side and not the right.
        out.sql += n.kind == Node::And ? " AND " : n.kind == Node::Or ? " OR " : " AND NOT ";
        emit(*n.r, column, first, out);
        out.sql += ')';
        return;
    }
}

} // namespace

TextCondition text_condition(const ContentTokenizer &tok, std::string_view query,
                             const std::string &column, int first_param)
{
    TextCondition out;
    std::unique_ptr<Node> n = prune(Parser(tok, query).parse());
    // Reached when every phrase was empty, for example a query of only punctuation; "false" uses
    // no parameters.
    if (!n) {
        out.matches_nothing = true;
        out.sql = "false";
        return out;
    }
    emit(*n, column, first_param, out);
    return out;
}

TextCondition phrase_condition(const ContentTokenizer &tok, std::string_view words,
                               const std::string &column, int first_param)
{
    TextCondition out;
    Node n;
    // The whole of words becomes one phrase that is not a prefix; no query syntax is parsed.
    n.words = tok.tokens(words);
    if (n.words.empty()) {
        out.matches_nothing = true;
        out.sql = "false";
        return out;
    }
    emit(n, column, first_param, out);
    return out;
}

} // namespace corvane
