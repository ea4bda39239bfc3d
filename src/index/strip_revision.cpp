/*
 * Splits a file stem into a base name and a trailing revision token such as "R2", "Rev B",
 * "Revision 03", "REV12" or "P01". Stems ending in a dot and 3–4 digits, or in a hyphen and 5 or
 * more digits, are returned whole first. Otherwise the patterns in kRevTrailing are tried in
 * order. For each pattern only the last max_len positions are scanned, and the first start whose
 * match reaches the end wins. Separators are trimmed from both pieces, and a match that would
 * leave a base under three characters is dropped so the next pattern gets a turn.
 */
#include "index/file_index.h"

namespace corvane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

bool is_sep(char c) { return c == ' ' || c == '_'; }

// Only ASCII A–Z is folded, by adding 32; every other byte, UTF-8 bytes included, is compared as
// it is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Matches `word` at s[i..] ignoring ASCII case (or exactly); gives the index after it.
std::optional<size_t> word_at(std::string_view s, size_t i, std::string_view word, bool nocase)
{
    // For a non-empty word this also rejects i at the very end of s, so the loop below never reads
    // past s.
    if (s.size() - i < word.size())
        return std::nullopt;
    for (size_t k = 0; k < word.size(); ++k) {
        const char a = s[i + k];
        if (nocase ? lower(a) != lower(word[k]) : a != word[k])
            return std::nullopt;
    }
    return i + word.size();
}

// 1 or 2 digits that end the string.
bool digits_to_end(std::string_view s, size_t i)
{
    const size_t n = s.size() - i;
    // n is 0 when i equals s.size(), so an empty tail fails, and so does a run of three or more
    // digits.
    if (n < 1 || n > 2)
        return false;
    for (size_t k = i; k < s.size(); ++k) {
        if (!is_digit(s[k]))
            return false;
    }
    return true;
}

// One letter (any case when ignoring case) or 1-2 digits, to the end.
bool letter_or_digits_to_end(std::string_view s, size_t i, bool nocase)
{
    // Case-sensitive callers accept only an uppercase letter here; a lone lowercase letter falls
    // through to the digit test and fails.
    if (s.size() - i == 1 && (nocase ? is_letter(s[i]) : is_upper(s[i])))
        return true;
    return digits_to_end(s, i);
}

using Matcher = bool (*)(std::string_view, size_t);

// "[ _]R(\d{1,2})$", ignoring case
bool m_r(std::string_view s, size_t i)
{
    if (!is_sep(s[i]))
        return false;
    auto j = word_at(s, i + 1, "R", true);
    return j && digits_to_end(s, *j);
}

// "[ _]{word}[ _]?([A-Z]|\d{1,2})$", ignoring case
bool m_word(std::string_view s, size_t i, std::string_view word)
{
    if (!is_sep(s[i]))
        return false;
    auto j = word_at(s, i + 1, word, true);
    if (!j)
        return false;
    if (letter_or_digits_to_end(s, *j, true))
        return true;
    // This second chance allows one separator between the word and its tail: for " Rev 3" the
    // first test sees " 3" and fails, while this one skips the space and accepts "3".
    return *j < s.size() && is_sep(s[*j]) && letter_or_digits_to_end(s, *j + 1, true);
}

bool m_revision(std::string_view s, size_t i) { return m_word(s, i, "Revision"); }

bool m_rev(std::string_view s, size_t i) { return m_word(s, i, "Rev"); }

// "Rev([A-Z])$", case-sensitive
bool m_rev_cap(std::string_view s, size_t i)
{
    auto j = word_at(s, i, "Rev", false);
    // No separator is needed before "Rev" here, so "PlanRevB" splits into "Plan" and "RevB", while
    // "PlanRevb" does not match.
    return j && s.size() - *j == 1 && is_upper(s[*j]);
}

// "[ _]REV(\d{1,2})$", ignoring case
bool m_rev_digits(std::string_view s, size_t i)
{
    if (!is_sep(s[i]))
        return false;
    auto j = word_at(s, i + 1, "REV", true);
    return j && digits_to_end(s, *j);
}

// "[ _]([PCT])(\d{1,2})$", case-sensitive
bool m_pct(std::string_view s, size_t i)
{
    // The length check keeps s[i + 1] inside s.
    if (!is_sep(s[i]) || s.size() - i < 3)
        return false;
    const char c = s[i + 1];
    return (c == 'P' || c == 'C' || c == 'T') && digits_to_end(s, i + 2);
}

struct Pattern {
    Matcher match;
    size_t max_len; // the longest text the pattern can match
};

// Each max_len is the longest text its matcher accepts, for example "_Revision_99" is 12
// characters and "_REV99" is 6. The order matters because the first pattern that yields a long
// enough base wins.
const Pattern kRevTrailing[] = {
    {m_r, 4}, {m_revision, 12}, {m_rev, 7}, {m_rev_cap, 4}, {m_rev_digits, 6}, {m_pct, 4},
};

// "\.\d{3,4}$"
bool recover_seq(std::string_view s)
{
    size_t d = 0;
    // Counts the digits at the end. The d < s.size() test below requires a character before them,
    // so an all-digit stem passes neither this check nor export_id.
    while (d < s.size() && is_digit(s[s.size() - 1 - d]))
        ++d;
    return (d == 3 || d == 4) && d < s.size() && s[s.size() - 1 - d] == '.';
}

// "-\d{5,}$"
bool export_id(std::string_view s)
{
    size_t d = 0;
    while (d < s.size() && is_digit(s[s.size() - 1 - d]))
        ++d;
    return d >= 5 && d < s.size() && s[s.size() - 1 - d] == '-';
}

size_t utf8_length(std::string_view s)
{
    size_t n = 0;
    for (char c : s) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives one
        // count per code point.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

} // namespace

RevisionSplit strip_revision(std::string_view stem)
{
    // Such stems keep their whole text and get no token, and no revision pattern is tried on them.
    if (recover_seq(stem) || export_id(stem))
        return {std::string(stem), std::nullopt};
    for (const Pattern &p : kRevTrailing) {
        // A search finds the leftmost start whose match runs to the end; matches are short,
        // so only the last max_len positions can start one.
        const size_t from = stem.size() > p.max_len ? stem.size() - p.max_len : 0;
        // For "Plan - Rev 3", m_rev matches at the space before "Rev". The base "Plan - " loses
        // its trailing space, hyphen and space and becomes "Plan", and the token " Rev 3" loses
        // its leading space and becomes "Rev 3".
        for (size_t i = from; i < stem.size(); ++i) {
            if (!p.match(stem, i))
                continue;
            std::string_view base = stem.substr(0, i);
            while (!base.empty() &&
                   std::string_view(" _-.").find(base.back()) != std::string_view::npos)
                base.remove_suffix(1);
            std::string_view token = stem.substr(i);
            while (!token.empty() &&
                   std::string_view(" _-").find(token.front()) != std::string_view::npos)
                token.remove_prefix(1);
            // A base of fewer than three code points, as in "AB_R2", drops this match. The break
            // leaves only this pattern's loop, so later patterns are still tried; if none fits,
            // the stem comes back whole.
            if (utf8_length(base) >= 3)
                return {std::string(base), std::string(token)};
            break;
        }
    }
    return {std::string(stem), std::nullopt};
}

} // namespace corvane
