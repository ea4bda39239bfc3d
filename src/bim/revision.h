#pragma once
// Revision codes of BIM file names: finding the token, classifying it against the two-digit
// padded scheme (P0n.nn work in progress, P0n shared, C0n published), computing the next code
// for a workflow action and writing a code into a file name. Pure string operations.

#include <QString>
#include <stdexcept>

namespace corvane {

// The patterns, matched without regard to letter case and always against the whole text
// (the end of the text, never a line break before it). The matchers below are hand-written
// ASCII equivalents: \d is 0-9 only.
inline constexpr const char *REV_PATTERN = R"(^[PC]\d{1,3}(?:\.\d+)?$)";
inline constexpr const char *REV_WIP_PATTERN = R"(^P(\d{1,3})\.(\d{1,3})$)";
inline constexpr const char *REV_SHARED_PATTERN = R"(^P(\d{1,3})$)";
inline constexpr const char *REV_PUBLISHED_PATTERN = R"(^C(\d{1,3})$)";

// Whether `token` as a whole is a revision token (P or C, 1-3 digits, optionally a dot and
// any number of digits), in any letter case.
bool is_revision_token(QStringView token);

struct RevisionState {
    QString state; // "WIP", "Shared", "Published" or empty
    bool conforms = false;
    QString note;
};

struct RevisionInfo {
    QString token; // upper-cased; empty when the name has none
    QString state;
    bool conforms = false;
    QString note;
};

// The first piece of the name's stem (directory and last extension removed, no trimming),
// split at hyphens, underscores and spaces, that is a revision token; upper-cased. Empty when
// there is none.
QString revision_of(const QString &filename);
// The same for a stem already split off with name_stem().
QString revision_of_stem(QStringView stem);

RevisionState revision_state(const QString &rev);

RevisionInfo revision_full(const QString &filename);

// Thrown by next_revision for an action other than "draft", "shared" or "published"; the
// caller decides what to do with it.
class UnknownRevisionAction : public std::invalid_argument {
public:
    explicit UnknownRevisionAction(const QString &action);
};

// The next code for `action` ("draft", "shared" or "published"); `rev` may be empty.
QString next_revision(const QString &rev, const QString &action);

// `filename` with its first revision token replaced by `new_rev`, or with "-{new_rev}" added
// before the extension when it has none. The whole argument is taken, directory included.
QString apply_revision_to_filename(const QString &filename, const QString &new_rev);

// File-name helpers shared with the decoder.
// The stem of the name in `filename`: the text after the last slash or backslash (or after a
// leading drive such as "C:"), without its last extension; leading dots never start an
// extension. Untrimmed; a view into `filename`.
QStringView name_stem(QStringView filename);
// `path` split before the extension of its last component (the dot kept with the extension).
struct StemAndExtension {
    QString stem;
    QString extension;
};
StemAndExtension split_last_extension(const QString &path);

} // namespace corvane
