#pragma once
// The condition `text LIKE '%' || keyword || '%'` as SQLite evaluates it (without ICU), for
// searches that test names and folders in memory: '%' stands for any run of characters, '_'
// for exactly one, ASCII letters match in either case, every other character only itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// True for text whose characters SQLite's LIKE reads as this matcher does: well-formed
// UTF-8 without NUL, and without U+FFFE or U+FFFF (which SQLite reads as U+FFFD).
bool like_text_ok(std::string_view text);

class LikePattern {
public:
    explicit LikePattern(std::string_view keyword);

    // False when SQLite would read the keyword differently from this matcher: a character
    // that like_text_ok() refuses, more than 64 characters between two '%', or a pattern
    // longer than any keyword a person types.
    bool usable() const { return usable_; }
    // No characters to find: every text matches.
    bool any() const { return segs_.empty(); }

    // Progress through the pattern after a text: `seg` pieces between '%' found in order, and
    // as bits, the leading parts of the next piece that the text ends with. Scanning a folder
    // and then a name from the folder's state is scanning their concatenation.
    struct State {
        uint32_t seg;
        uint64_t partial;
        bool operator==(const State &) const = default;
    };
    // `text` must satisfy like_text_ok().
    State scan(std::string_view text, State from) const;
    State scan(std::string_view text) const { return scan(text, State{0, 0}); }
    bool done(State s) const { return s.seg >= segs_.size(); }
    bool matches(std::string_view text) const { return done(scan(text)); }

    // The runs of literal characters, longest (in characters) first: every matching text holds
    // each of them, ASCII letters in either case.
    std::vector<std::string> literal_runs() const;
    // True when the pattern has a literal character among the ASCII `chars`.
    bool needs_any_of(std::string_view chars) const;

private:
    struct Seg {
        uint32_t len = 0;
        uint64_t any = 0;                                  // positions of '_'
        uint64_t ascii[128] = {};                          // positions each ASCII character takes
        std::vector<std::pair<uint32_t, uint64_t>> others; // the same for other characters
        std::vector<std::string> items;                    // each character; "" for '_'
    };
    std::vector<Seg> segs_;
    bool usable_ = true;
};

} // namespace corvane
