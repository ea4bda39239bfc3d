/*
 * Provides FTS5 auxiliary functions that build the highlighted window of matches the way SQLite's
 * built-in snippet() does, one of which can read only the needed part of a long text.
 * TextTokenizer::marks records, for each text, the byte offset of every 64th token and the tokens
 * that start sentences, and stores them as varint deltas. For each row, cv_snippet looks those
 * marks up in content_marks and checks them against the current text's byte and token counts. It
 * then reads the text piecewise through blob I/O instead of tokenizing the whole column. Without
 * valid marks, and always through cv_snippet_whole, the whole text is tokenized.
 * agrees_with_builtin compares cv_snippet_whole with snippet() on sample texts and queries.
 */
#include "index/snippet.h"

#include "index/sqlite.h"

#include <algorithm>
#include <new>
#include <vector>

namespace corvane {

namespace {

// A checkpoint every this many tokens: a window of 12 tokens is then read from at most 75
// tokens of text.
constexpr int64_t kMarkEvery = 64;
// The first byte of every encoded mark set. decode rejects any other value, and such rows fall
// back to tokenizing the whole text.
constexpr unsigned char kMarksFormat = 1;

// Seven bits per byte, low bits first, with the high bit set on every byte but the last. Example:
// 300 is written as 0xAC 0x02.
void put_varint(std::string &out, uint64_t v)
{
    while (v >= 0x80) {
        out += char((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += char(v);
}

// Fails when the input runs out, or when ten bytes in a row all carry the continuation bit. On
// failure `in` has already been consumed partway.
bool get_varint(std::string_view &in, uint64_t &v)
{
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty())
            return false;
        const auto b = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// snippet() counts a token as the first of a sentence when white space separates it from a
// preceding '.' or ':'.
bool starts_sentence(const char *text, int start)
{
    // Steps back over spaces, tabs and line breaks. It needs at least one such character and then
    // a '.' or ':'. So in "end. Next" the token Next starts a sentence, but in "end.Next" it does
    // not. When only white space precedes the token, c is white space and the result is false.
    int i = start - 1;
    char c = 0;
    for (; i >= 0; --i) {
        c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
    }
    return i != start - 1 && (c == '.' || c == ':');
}

struct Marks {
    std::vector<int64_t> checkpoints; // byte offset of tokens 0, kMarkEvery, 2 * kMarkEvery, ...
    std::vector<int64_t> sentences;   // tokens that start a sentence, ascending
    int64_t tokens = 0;
};

// Tokenizer callback that takes the marks of a whole text.
struct MarkCollector {
    const char *text = nullptr;
    Marks marks;

    // Colocated tokens are skipped so that positions agree with FTS5's token numbering. Positions
    // 0, 64, 128 and so on record their start byte, and token 0 always counts as a sentence start.
    // A bad_alloc is turned into SQLITE_NOMEM so that no exception crosses SQLite's C code.
    static int cb(void *ctx, int flags, const char *, int, int start, int)
    {
        auto *m = static_cast<MarkCollector *>(ctx);
        if (flags & FTS5_TOKEN_COLOCATED)
            return SQLITE_OK;
        try {
            const int64_t pos = m->marks.tokens++;
            if (pos % kMarkEvery == 0)
                m->marks.checkpoints.push_back(start);
            if (pos == 0 || starts_sentence(m->text, start))
                m->marks.sentences.push_back(pos);
        } catch (const std::bad_alloc &) {
            return SQLITE_NOMEM;
        }
        return SQLITE_OK;
    }
};

// The layout is: format byte, kMarkEvery, checkpoint count, checkpoint deltas, sentence count,
// sentence deltas. Both lists ascend, so the deltas are never negative: checkpoints 0, 310, 655
// are written as 0, 310, 345.
std::string encode(const Marks &m)
{
    std::string out(1, char(kMarksFormat));
    put_varint(out, uint64_t(kMarkEvery));
    put_varint(out, m.checkpoints.size());
    int64_t prev = 0;
    for (int64_t v : m.checkpoints) {
        put_varint(out, uint64_t(v - prev));
        prev = v;
    }
    put_varint(out, m.sentences.size());
    prev = 0;
    for (int64_t v : m.sentences) {
        put_varint(out, uint64_t(v - prev));
        prev = v;
    }
    return out;
}

// Reverses encode with checks. Each count may not exceed the bytes left, since every varint takes
// at least one byte, so a damaged count cannot cause a huge resize. Every byte must be used. The
// number of checkpoints must equal ceil(tokens / 64), where tokens comes from the caller: 130
// tokens need 3.
bool decode(std::string_view in, int64_t tokens, Marks &m)
{
    uint64_t every = 0;
    uint64_t n = 0;
    if (in.empty() || static_cast<unsigned char>(in.front()) != kMarksFormat)
        return false;
    in.remove_prefix(1);
    if (!get_varint(in, every) || every != uint64_t(kMarkEvery) || !get_varint(in, n) ||
        n > in.size())
        return false;
    m.checkpoints.resize(n);
    int64_t v = 0;
    for (auto &c : m.checkpoints) {
        uint64_t d = 0;
        if (!get_varint(in, d))
            return false;
        c = v += int64_t(d);
    }
    if (!get_varint(in, n) || n > in.size())
        return false;
    m.sentences.resize(n);
    v = 0;
    for (auto &s : m.sentences) {
        uint64_t d = 0;
        if (!get_varint(in, d))
            return false;
        s = v += int64_t(d);
    }
    m.tokens = tokens;
    return in.empty() && m.checkpoints.size() == size_t((tokens + kMarkEvery - 1) / kMarkEvery);
}

// One match of the query in the column: its first token and its length in tokens.
struct Inst {
    int off = 0;
    // The index of the phrase this match belongs to; best_start uses it to index one flag per
    // phrase.
    int phrase = 0;
    int size = 0;
};

// Runs of overlapping matches, as snippet() highlights them: one pair of brackets each.
struct Runs {
    const std::vector<Inst> &inst;
    size_t next = 0;
    int64_t start = -1;
    int64_t end = -1;

    // Merges the next matches into one run [start, end], counted in tokens and inclusive, as long
    // as each match begins at or before the run's current end. Example: matches at 3 (size 2) and
    // 4 (size 1) form run 3..4, and a match at 6 starts the next run. After the last match, start
    // and end are -1.
    void advance()
    {
        start = end = -1;
        for (; next < inst.size(); ++next) {
            const int64_t s = inst[next].off;
            const int64_t e = s - 1 + inst[next].size;
            if (start < 0) {
                start = s;
                end = e;
            } else if (s <= end) {
                end = std::max(end, e);
            } else {
                break;
            }
        }
    }
};

// The window of `ntok` tokens that snippet() shows, and its score, by its own rules: every
// match scores its window (1000 for each distinct phrase in it, 1 for each repeat) centred on
// the matches it holds; the sentence around it scores its own window with 100 more (120 at
// the start of the text); the first best score wins.
int64_t best_start(const std::vector<Inst> &inst, int nphrase, const Marks &marks,
                   int64_t doc_tokens, int ntok)
{
    // When the matches are in order of position, score can bound them by binary search. Otherwise
    // every match is scanned, and the range test in the loop filters them.
    bool sorted = true;
    for (size_t i = 1; i < inst.size(); ++i)
        sorted = sorted && inst[i - 1].off <= inst[i].off;
    // One flag per phrase, with at least one slot, so that the phrase index is always valid.
    std::vector<unsigned char> seen(size_t(std::max(nphrase, 1)));
    // Score of the window [from, from + ntok), and the centred start when asked.
    auto score = [&](int64_t from, int64_t *centred) {
        std::fill(seen.begin(), seen.end(), 0);
        const int64_t to = from + ntok;
        size_t lo = 0;
        size_t hi = inst.size();
        if (sorted) {
            lo = size_t(std::lower_bound(inst.begin(), inst.end(), from,
                                         [](const Inst &a, int64_t v) { return a.off < v; }) -
                        inst.begin());
            hi = size_t(std::lower_bound(inst.begin() + ptrdiff_t(lo), inst.end(), to,
                                         [](const Inst &a, int64_t v) { return a.off < v; }) -
                        inst.begin());
        }
        int64_t s = 0;
        int64_t first = -1;
        int64_t last = 0;
        for (size_t i = lo; i < hi; ++i) {
            const Inst &m = inst[i];
            if (m.off < from || m.off >= to)
                continue;
            unsigned char &f = seen[size_t(m.phrase)];
            s += f ? 1 : 1000;
            f = 1;
            if (first < 0)
                first = m.off;
            last = int64_t(m.off) + m.size;
        }
        if (centred) {
            // The window is centred on the matches it holds, then kept inside the text. Example:
            // ntok 12 with matches from token 20 to token 23 (last is exclusive) gives span 3 and
            // adj = 20 - (12 - 3) / 2 = 16. A window that would run past the end is pulled back,
            // and the start is never below 0.
            int64_t adj = first - (ntok - (last - first)) / 2;
            if (adj + ntok > doc_tokens)
                adj = doc_tokens - ntok;
            *centred = std::max<int64_t>(adj, 0);
        }
        return s;
    };
    // A window has to score above 0 to win, so with no matches the start stays at token 0. The
    // strict comparisons keep the first window of equal best score.
    int64_t best = 0;
    int64_t start = 0;
    const std::vector<int64_t> &sent = marks.sentences;
    for (const Inst &m : inst) {
        int64_t centred = 0;
        const int64_t s = score(m.off, &centred);
        if (s > best) {
            best = s;
            start = centred;
        }
        // The sentence bonus applies only when the text is longer than the window and has sentence
        // marks. The sentence start is the last one at or before the match, and it counts only
        // when it lies before the match. That window gets 120 more at token 0 and 100 more
        // elsewhere.
        if (!sent.empty() && doc_tokens > ntok) {
            auto it = std::upper_bound(sent.begin(), sent.end(), int64_t(m.off));
            const int64_t first = it == sent.begin() ? sent.front() : *(it - 1);
            if (first < m.off) {
                const int64_t s2 = score(first, nullptr) + (first == 0 ? 120 : 100);
                if (s2 > best) {
                    best = s2;
                    start = first;
                }
            }
        }
    }
    return start;
}

// Copies the window of tokens [start, end] with its matches in brackets, as snippet() does.
struct Highlighter {
    // The first and last token of the window, both inclusive; range_end is 0 for a one-token
    // window at the start of the text.
    int64_t range_start = 0;
    int64_t range_end = 0;
    std::string_view open, close;
    Runs runs;
    int64_t copied = 0; // text up to this offset is in the output
    std::string out;

    // Copies the text from the copied offset up to upto. Offsets are absolute, so they are shifted
    // by base because `text` begins at that byte.
    void append(std::string_view text, int64_t base, int64_t upto)
    {
        if (upto > copied)
            out.append(text.substr(size_t(copied - base), size_t(upto - copied)));
    }

    // One token of the window: `text` holds the bytes from offset `base` on.
    void token(std::string_view text, int64_t base, int64_t pos, int64_t start, int64_t end)
    {
        // When the window starts past token 0, copying starts at the window's first token, and the
        // text before it is never output. At token 0, copied stays 0, so any leading white space
        // is kept.
        if (range_start && pos == range_start)
            copied = start;
        if (pos == runs.start) {
            append(text, base, start);
            out.append(open);
            copied = start;
        }
        if (pos == runs.end) {
            // When the run began before the window, its opening bracket is written at the run's
            // end, so the part inside the window is still bracketed.
            if (range_end && runs.start < range_start)
                out.append(open);
            append(text, base, end);
            out.append(close);
            copied = end;
            runs.advance();
        }
        // At the window's last token, text is copied through that token's end. A run still open
        // there is closed, so every bracket is paired.
        if (range_end > 0 && pos == range_end) {
            append(text, base, end);
            copied = std::max(copied, end);
            if (pos >= runs.start && pos < runs.end)
                out.append(close);
        }
    }
};

// Length of the longest prefix of `s` that ends at a character boundary.
size_t whole_chars(std::string_view s)
{
    // Looks back at most four bytes for the last lead byte. If the character it starts is
    // complete, the whole string is kept; otherwise the string is cut just before it. Example: a
    // piece that ends in E2 82, the first two bytes of a three-byte character, loses those two
    // bytes.
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && back < 4) {
        const auto b = static_cast<unsigned char>(s[i - 1]);
        if ((b & 0xC0) != 0x80) {
            const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return need <= back + 1 ? s.size() : i - 1;
        }
        --i;
        ++back;
    }
    return s.size();
}

std::string text_of(sqlite3_value *v)
{
    // A NULL argument gives an empty string. The byte count is taken after the text, so it
    // measures that UTF-8 text.
    const auto *t = reinterpret_cast<const char *>(sqlite3_value_text(v));
    return t ? std::string(t, size_t(sqlite3_value_bytes(v))) : std::string();
}

} // namespace

fts5_api *fts5_api_of(sqlite3 *db)
{
    // FTS5 hands out its API when "SELECT fts5(?1)" is run with a pointer bound under the type
    // "fts5_api_ptr". The result stays null if FTS5 is absent or the statement cannot be prepared.
    fts5_api *api = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    return api;
}

struct SnippetReader::Impl {
    // Holds the connection, a cached marks query and one blob handle that is reused across rows;
    // release frees the last two.
    sqlite3 *db = nullptr;
    sqlite3_stmt *marks_stmt = nullptr;
    sqlite3_blob *blob = nullptr;

    void release()
    {
        sqlite3_finalize(marks_stmt);
        marks_stmt = nullptr;
        if (blob)
            sqlite3_blob_close(blob);
        blob = nullptr;
    }

    // The marks stored for text row `id`, when they are those of its current text.
    bool stored_marks(int64_t id, int64_t doc_tokens, int64_t &bytes, Marks &marks)
    {
        // Reopening moves the existing handle to another row instead of opening a new one. On
        // failure the handle is closed and cleared, so the next call opens afresh; the caller then
        // tokenizes the whole text.
        if (blob ? sqlite3_blob_reopen(blob, id) != SQLITE_OK
                 : sqlite3_blob_open(db, "main", "content_content", "c1", id, 0, &blob) !=
                       SQLITE_OK) {
            if (blob)
                sqlite3_blob_close(blob);
            blob = nullptr;
            return false;
        }
        bytes = sqlite3_blob_bytes(blob);
        if (!marks_stmt &&
            sqlite3_prepare_v2(db,
                               "SELECT bytes, tokens, marks FROM main.content_marks WHERE id = ?1",
                               -1, &marks_stmt, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_int64(marks_stmt, 1, id);
        bool ok = false;
        // Stored marks are used only when their byte and token counts match the current blob size
        // and the column's token count. Stale marks give false and send the caller to the whole
        // text.
        if (sqlite3_step(marks_stmt) == SQLITE_ROW &&
            sqlite3_column_int64(marks_stmt, 0) == bytes &&
            sqlite3_column_int64(marks_stmt, 1) == doc_tokens) {
            const auto *p = static_cast<const char *>(sqlite3_column_blob(marks_stmt, 2));
            const int n = sqlite3_column_bytes(marks_stmt, 2);
            ok = p && decode(std::string_view(p, size_t(n)), doc_tokens, marks);
        }
        // Reset on every path so the cached statement can be bound again for the next row.
        sqlite3_reset(marks_stmt);
        return ok;
    }

    bool read(int64_t from, int64_t n, std::string &buf)
    {
        buf.resize(size_t(n));
        // Sizes the buffer to n and fills it from offset from; a zero-length read succeeds without
        // touching the blob.
        return n == 0 || sqlite3_blob_read(blob, buf.data(), int(n), int(from)) == SQLITE_OK;
    }

    int snippet(const Fts5ExtensionApi *api, Fts5Context *fts, bool use_marks, int col,
                std::string_view open, std::string_view close, std::string_view ellipsis, int ntok,
                std::string &out, bool &null);
};

int SnippetReader::Impl::snippet(const Fts5ExtensionApi *api, Fts5Context *fts, bool use_marks,
                                 int col, std::string_view open, std::string_view close,
                                 std::string_view ellipsis, int ntok, std::string &out, bool &null)
{
    int ninst = 0;
    int rc = api->xInstCount(fts, &ninst);
    std::vector<Inst> inst;
    for (int i = 0; rc == SQLITE_OK && i < ninst; ++i) {
        int ip = 0;
        int ic = 0;
        int io = 0;
        rc = api->xInst(fts, i, &ip, &ic, &io);
        // Only matches in the requested column are kept, each with its phrase's length in tokens.
        if (rc == SQLITE_OK && ic == col)
            inst.push_back({io, ip, api->xPhraseSize(fts, ip)});
    }
    int doc_tokens = 0;
    if (rc == SQLITE_OK)
        rc = api->xColumnSize(fts, col, &doc_tokens);
    if (rc != SQLITE_OK)
        return rc;

    // The marks and the text: stored, or taken from the whole text.
    Marks marks;
    int64_t bytes = 0;
    const char *whole = nullptr;
    // (A window of one token at the start of the text makes snippet() go through every token.)
    const bool windowed =
        use_marks && ntok > 1 && stored_marks(api->xRowid(fts), doc_tokens, bytes, marks);
    // Without usable marks, the whole column text is fetched and tokenized once to build them. A
    // NULL text makes the function return SQL NULL.
    if (!windowed) {
        int n = 0;
        rc = api->xColumnText(fts, col, &whole, &n);
        if (rc != SQLITE_OK)
            return rc;
        if (!whole) {
            null = true;
            return SQLITE_OK;
        }
        bytes = n;
        MarkCollector mc;
        mc.text = whole;
        rc = api->xTokenize(fts, whole, n, &mc, MarkCollector::cb);
        if (rc != SQLITE_OK)
            return rc;
        marks = std::move(mc.marks);
    }

    const int64_t start = best_start(inst, api->xPhraseCount(fts), marks, doc_tokens, ntok);
    Highlighter h{start, start + ntok - 1, open, close, Runs{inst}, 0, {}};
    h.runs.advance();
    // Runs that start before the window are skipped, so only runs starting inside the window are
    // bracketed.
    while (h.runs.start >= 0 && h.runs.start < start)
        h.runs.advance();
    // An ellipsis leads the snippet whenever the window does not start at token 0.
    if (start > 0)
        h.out.append(ellipsis);

    // Tokens from the checkpoint at or before the window's start; text read in growing
    // pieces until the window's last token is known to be whole.
    int64_t tok0 = 0;
    int64_t base = 0;
    if (start > 0 && !marks.checkpoints.empty()) {
        // Tokenizing starts from the last checkpoint at or before the window, clamped to the last
        // checkpoint stored. Example: start 150 uses checkpoint 2, which is token 128, so the
        // window's first token is reached after 22 tokens.
        const size_t c = std::min(size_t(start / kMarkEvery), marks.checkpoints.size() - 1);
        tok0 = int64_t(c) * kMarkEvery;
        base = marks.checkpoints[c];
    }
    std::string buf;
    std::string_view text;
    // The first piece read is 2048 bytes; each retry reads four times as much (8192, then 32768,
    // and so on) from the same base.
    int64_t want = 2048;
    struct Seen {
        int64_t pos, start, end;
    };
    std::vector<Seen> seen;
    while (true) {
        bool at_end = true;
        if (windowed) {
            // The read never goes past the text's end. Unless the piece reaches that end, it is
            // cut to whole UTF-8 characters so the tokenizer never sees a split character.
            const int64_t n = std::min(want, bytes - base);
            if (!read(base, n, buf))
                return SQLITE_ERROR;
            at_end = base + n >= bytes;
            text = std::string_view(buf).substr(0, at_end ? buf.size() : whole_chars(buf));
        } else {
            text = std::string_view(whole + base, size_t(bytes - base));
        }
        struct Ctx {
            std::vector<Seen> *seen;
            int64_t pos, last, base;
        } ctx{&seen, tok0, h.range_end, base};
        seen.clear();
        // Numbers tokens from the checkpoint's token and makes their offsets absolute by adding
        // base. Once a token lies past the window's last token, the callback returns SQLITE_DONE
        // to stop tokenizing.
        auto cb = [](void *p, int flags, const char *, int, int s, int e) -> int {
            auto *c = static_cast<Ctx *>(p);
            if (flags & FTS5_TOKEN_COLOCATED)
                return SQLITE_OK;
            const int64_t pos = c->pos++;
            if (c->last > 0 && pos > c->last)
                return SQLITE_DONE;
            try {
                c->seen->push_back({pos, c->base + s, c->base + e});
            } catch (const std::bad_alloc &) {
                return SQLITE_NOMEM;
            }
            return SQLITE_OK;
        };
        rc = api->xTokenize(fts, text.data(), int(text.size()), &ctx, cb);
        if (rc != SQLITE_OK && rc != SQLITE_DONE)
            return rc;
        // A piece is enough when the window's last token has been seen and ends before the piece
        // does; a token that touches the end of the piece may have been cut off.
        const bool whole_window = !seen.empty() && seen.back().pos >= h.range_end &&
                                  seen.back().end < base + int64_t(text.size());
        if (at_end || whole_window || rc == SQLITE_DONE)
            break;
        want *= 4;
    }
    const int64_t range_start = h.range_end > 0 ? start : 0;
    for (const Seen &t : seen) {
        // Tokens outside the window are skipped. When range_end is 0, every token goes to the
        // highlighter.
        if (h.range_end > 0 && (t.pos < range_start || t.pos > h.range_end))
            continue;
        h.token(text, base, t.pos, t.start, t.end);
    }
    // When the window holds the last token, the rest of the text after the copied offset is
    // appended instead of an ellipsis.
    if (h.range_end >= int64_t(doc_tokens) - 1) {
        // The window reaches the last token: the rest of the text follows it.
        if (windowed) {
            std::string rest;
            if (!read(h.copied, bytes - h.copied, rest))
                return SQLITE_ERROR;
            h.out.append(rest);
        } else {
            h.out.append(whole + h.copied, size_t(bytes - h.copied));
        }
    } else {
        h.out.append(ellipsis);
    }
    out = std::move(h.out);
    return SQLITE_OK;
}

namespace {

template <bool UseMarks>
void snippet_function(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx, int nval,
                      sqlite3_value **val)
{
    // After the table argument, five values are expected, in order: the column, the opening and
    // closing marks, the ellipsis and the window size in tokens.
    if (nval != 5) {
        sqlite3_result_error(ctx, "wrong number of arguments to function cv_snippet()", -1);
        return;
    }
    // The Impl registered as the function's user data, shared by both variants.
    auto *impl = static_cast<SnippetReader::Impl *>(api->xUserData(fts));
    try {
        const std::string open = text_of(val[1]);
        const std::string close = text_of(val[2]);
        const std::string ellipsis = text_of(val[3]);
        std::string out;
        bool null = false;
        const int rc = impl->snippet(api, fts, UseMarks, sqlite3_value_int(val[0]), open, close,
                                     ellipsis, sqlite3_value_int(val[4]), out, null);
        if (rc != SQLITE_OK)
            sqlite3_result_error_code(ctx, rc);
        else if (null)
            sqlite3_result_null(ctx);
        else
            sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
    } catch (const std::bad_alloc &) {
        // No exception may cross into SQLite; running out of memory becomes SQLite's no-memory
        // error.
        sqlite3_result_error_nomem(ctx);
    }
}

} // namespace

TextTokenizer::TextTokenizer(sqlite3 *db)
{
    fts5_api *api = fts5_api_of(db);
    // Looks up the unicode61 tokenizer once and throws when FTS5 or that tokenizer is missing.
    if (!api || api->xFindTokenizer(api, "unicode61", &user_, &api_) != SQLITE_OK)
        throw IndexError("no full-text tokenizer");
}

TextMarks TextTokenizer::marks(std::string_view text) const
{
    // Creates a tokenizer instance with no arguments for each call, and deletes it before any
    // failure is thrown.
    Fts5Tokenizer *tok = nullptr;
    if (api_.xCreate(user_, nullptr, 0, &tok) != SQLITE_OK)
        throw IndexError("tokenizer unavailable", SQLITE_NOMEM);
    MarkCollector mc;
    mc.text = text.data();
    const int rc = api_.xTokenize(tok, &mc, FTS5_TOKENIZE_DOCUMENT, text.data(), int(text.size()),
                                  MarkCollector::cb);
    api_.xDelete(tok);
    if (rc != SQLITE_OK)
        throw IndexError("tokenizer failed", rc);
    // Returns the byte count, the token count and the encoded marks. These are the three values
    // that stored_marks later checks against a row.
    return {int64_t(text.size()), mc.marks.tokens, encode(mc.marks)};
}

SnippetReader::SnippetReader(sqlite3 *db) : impl_(std::make_unique<Impl>()) { impl_->db = db; }

SnippetReader::~SnippetReader() { release(); }

void SnippetReader::release() { impl_->release(); }

void SnippetReader::register_function()
{
    fts5_api *api = fts5_api_of(impl_->db);
    if (!api)
        throw IndexError("no full-text search in this SQLite");
    // cv_snippet uses stored marks and cv_snippet_whole always tokenizes the whole text. Both
    // receive a pointer into this reader with no destroy callback, so the reader must stay alive
    // while the connection may call them.
    int rc = api->xCreateFunction(api, "cv_snippet", impl_.get(), snippet_function<true>, nullptr);
    if (rc == SQLITE_OK)
        rc = api->xCreateFunction(api, "cv_snippet_whole", impl_.get(), snippet_function<false>,
                                  nullptr);
    if (rc != SQLITE_OK)
        throw IndexError("cannot register cv_snippet", rc);
}

bool SnippetReader::agrees_with_builtin()
{
    sqlite3 *db = impl_->db;
    const char *texts[] = {
        "Fire escape stair. The stair is steel: see the escape plan. escape escape route "
        "down the stair, past the lobby and out. A second escape stair. And the last words "
        "of the text mention stair escape once more.",
        "short fire escape",
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
        "fifteen. sixteen seventeen fire eighteen escape nineteen twenty twenty-one",
    };
    const char *queries[] = {"escape",       "stair", "\"escape stair\"", "fire OR escape",
                             "stair escape", "esc*",  "twenty NOT fire",  "fifteen sixteen"};
    // The temporary table is dropped first, in case an earlier check left one, and again at the
    // end. Any SQL failure counts as disagreement, and once same is false the remaining steps are
    // skipped.
    bool same =
        sqlite3_exec(db,
                     "DROP TABLE IF EXISTS temp.cv_snippet_check;"
                     "CREATE VIRTUAL TABLE temp.cv_snippet_check USING fts5(path UNINDEXED, "
                     "text)",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *st = nullptr;
    if (same &&
        sqlite3_prepare_v2(db, "INSERT INTO temp.cv_snippet_check(path, text) VALUES ('', ?1)", -1,
                           &st, nullptr) == SQLITE_OK) {
        for (const char *t : texts) {
            sqlite3_bind_text(st, 1, t, -1, SQLITE_STATIC);
            same = same && sqlite3_step(st) == SQLITE_DONE;
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    // Every query runs with windows of 12 and 5 tokens, so both centring and sentence starts are
    // exercised.
    for (int ntok : {12, 5}) {
        for (const char *query : queries) {
            if (!same)
                break;
            const std::string n = std::to_string(ntok);
            const std::string sql = "SELECT snippet(cv_snippet_check, 1, '[', ']', '...', " + n +
                                    ") IS cv_snippet_whole(cv_snippet_check, 1, '[', ']', '...', " +
                                    n +
                                    ") FROM temp.cv_snippet_check WHERE cv_snippet_check MATCH ?1";
            sqlite3_stmt *q = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
                same = false;
                break;
            }
            sqlite3_bind_text(q, 1, query, -1, SQLITE_STATIC);
            int rc;
            // IS treats two NULLs as equal; every matching row has to agree, and the loop has to
            // end with SQLITE_DONE.
            while ((rc = sqlite3_step(q)) == SQLITE_ROW)
                same = same && sqlite3_column_int(q, 0) == 1;
            same = same && rc == SQLITE_DONE;
            sqlite3_finalize(q);
        }
    }
    sqlite3_exec(db, "DROP TABLE IF EXISTS temp.cv_snippet_check", nullptr, nullptr, nullptr);
    return same;
}

} // namespace corvane
