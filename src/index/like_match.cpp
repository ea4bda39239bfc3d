/*
 * Tests SQLite's `LIKE '%keyword%'` in memory. The constructor checks the keyword's UTF-8 and
 * splits it at '%' into pieces, each turned into per-character bitmasks of the positions that
 * character may take. scan() runs a shift-and search for each piece in turn, taking the earliest
 * end of one piece before looking for the next. It returns a State, so a later text can continue
 * the same search. literal_runs() and needs_any_of() read the characters kept with each piece.
 */
#include "index/like_match.h"

#include <algorithm>

namespace corvane {

namespace {

// Longer keywords go to SQLite as they are; nobody types one.
constexpr size_t kMaxKeywordBytes = 1000;

// A UTF-8 continuation byte, 10xxxxxx.
bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed character at s[i], or 0.
size_t char_len(std::string_view s, size_t i)
{
    // Bytes past the end read as 0, which is no continuation byte, so a sequence cut short returns
    // 0.
    const auto b = static_cast<unsigned char>(s[i]);
    auto at = [&](size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    if (b < 0x80)
        return b != 0 ? 1 : 0;
    // C0 and C1 would only start overlong two-byte forms, so they are refused.
    if (b >= 0xC2 && b <= 0xDF)
        return cont(at(1)) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned char b1 = at(1);
        // E0 needs A0 or more to avoid overlong forms, and ED needs at most 9F to avoid
        // surrogates.
        const bool ok1 = b == 0xE0   ? (b1 >= 0xA0 && b1 <= 0xBF)
                         : b == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)
                                     : cont(b1);
        if (!ok1 || !cont(at(2)))
            return 0;
        if (b == 0xEF && b1 == 0xBF && at(2) >= 0xBE) // U+FFFE, U+FFFF
            return 0;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char b1 = at(1);
        // F0 needs 90 or more to avoid overlong forms, and F4 needs at most 8F to stay within
        // U+10FFFF.
        const bool ok1 = b == 0xF0   ? (b1 >= 0x90 && b1 <= 0xBF)
                         : b == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)
                                     : cont(b1);
        return ok1 && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    return 0;
}

// The code point at s[i] of well-formed text; moves i past it.
uint32_t next_char(std::string_view s, size_t &i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // Keeps the lead byte's payload bits, which are 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For
    // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    uint32_t c = b & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

} // namespace

bool like_text_ok(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = char_len(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

LikePattern::LikePattern(std::string_view keyword)
{
    if (keyword.size() > kMaxKeywordBytes || !like_text_ok(keyword)) {
        usable_ = false;
        return;
    }
    Seg seg;
    // Ends a piece: each '_' position is ORed into every character's mask, so that position
    // accepts anything. Empty pieces, as from "%%" or a leading '%', are dropped.
    auto flush = [&] {
        if (seg.len > 0) {
            for (uint64_t &m : seg.ascii)
                m |= seg.any;
            for (auto &o : seg.others)
                o.second |= seg.any;
            segs_.push_back(std::move(seg));
        }
        seg = Seg();
    };
    for (size_t i = 0; i < keyword.size();) {
        if (keyword[i] == '%') {
            flush();
            ++i;
            continue;
        }
        // A piece's positions are the bits of one uint64_t, so a 65th character cannot be held.
        if (seg.len == 64) {
            usable_ = false;
            return;
        }
        const uint64_t bit = uint64_t(1) << seg.len;
        ++seg.len;
        if (keyword[i] == '_') {
            seg.any |= bit;
            seg.items.emplace_back();
            ++i;
            continue;
        }
        const size_t at = i;
        const uint32_t c = next_char(keyword, i);
        seg.items.emplace_back(keyword.substr(at, i - at));
        // ASCII letters get their bit under both cases. For example, 'a' marks both ascii['a'] and
        // ascii['A'].
        if (c < 0x80) {
            seg.ascii[c] |= bit;
            const char lo = ascii_lower(char(c));
            const char up = lo >= 'a' && lo <= 'z' ? char(lo - 32) : lo;
            seg.ascii[static_cast<unsigned char>(lo)] |= bit;
            seg.ascii[static_cast<unsigned char>(up)] |= bit;
        } else {
            auto it = std::find_if(seg.others.begin(), seg.others.end(),
                                   [&](const auto &o) { return o.first == c; });
            if (it == seg.others.end())
                seg.others.emplace_back(c, bit);
            else
                it->second |= bit;
        }
    }
    flush();
}

LikePattern::State LikePattern::scan(std::string_view text, State from) const
{
    uint32_t j = from.seg;
    uint64_t d = from.partial;
    size_t i = 0;
    // Stops once every piece is found or the text runs out. Any unfinished progress is left in d
    // for the next scan.
    while (j < segs_.size() && i < text.size()) {
        const Seg &s = segs_[j];
        const uint64_t last = uint64_t(1) << (s.len - 1);
        // Shift-and over the characters of the piece: bit k of d says the text so far ends
        // with the piece's first k + 1 characters.
        for (; i < text.size();) {
            const auto b = static_cast<unsigned char>(text[i]);
            uint64_t m;
            if (b < 0x80) {
                m = s.ascii[b];
                ++i;
            } else {
                const uint32_t c = next_char(text, i);
                // A character the piece does not name can fill only '_' positions.
                m = s.any;
                for (const auto &o : s.others) {
                    if (o.first == c)
                        m = o.second;
                }
            }
            // For the piece "ab" and the text "xab", d goes 0, 1, 2. Bit 1 is `last`, so the piece
            // is found at 'b'.
            d = ((d << 1) | 1) & m;
            if (d & last) {
                ++j;
                // The next piece starts after this match, so two pieces never share characters.
                d = 0;
                break;
            }
        }
    }
    return {j, d};
}

std::vector<std::string> LikePattern::literal_runs() const
{
    // Each entry pairs a run's length in characters with its bytes. A '_' ends a run. For
    // "ab_cde%f" the result is "cde", "ab", "f", and stable_sort keeps equal lengths in pattern
    // order.
    std::vector<std::pair<size_t, std::string>> runs;
    for (const Seg &s : segs_) {
        std::string run;
        size_t chars = 0;
        for (const std::string &item : s.items) {
            if (item.empty()) {
                if (chars)
                    runs.emplace_back(chars, std::move(run));
                run.clear();
                chars = 0;
            } else {
                run += item;
                ++chars;
            }
        }
        if (chars)
            runs.emplace_back(chars, std::move(run));
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto &r : runs)
        out.push_back(std::move(r.second));
    return out;
}

bool LikePattern::needs_any_of(std::string_view chars) const
{
    for (const Seg &s : segs_) {
        for (const std::string &item : s.items) {
            // Only one-byte items, that is ASCII literals, are compared, and the comparison is
            // case-sensitive.
            if (item.size() == 1 && chars.find(item[0]) != std::string_view::npos)
                return true;
        }
    }
    return false;
}

} // namespace corvane
