#pragma once
// Decoding of BIM file names (project-originator-volume-level-type-role-number[-revision],
// fields separated by hyphens or underscores, optionally followed by a free-text title) into
// a readable line and a field-by-field breakdown, using the code tables of bim_fields.json.
// Pure logic: the named file is never opened.

#include "bim/revision.h"
#include "core/json.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// One code table (code -> readable text). Lookups ignore letter case; of two codes that
// differ only in case the later one wins. `entries` keeps every code as written, in file
// order, for pick lists.
class BimTable {
public:
    void insert(const QString &code, const QString &text);
    // The text of `token`'s upper-cased form, or nullptr.
    const QString *find(const QString &token) const;
    const std::vector<std::pair<QString, QString>> &entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<QString, QString>> entries_;
    QHash<QString, QString> by_code_;
};

struct BimFields {
    BimTable level;
    BimTable type;
    BimTable role;
    BimTable status;

    // "level", "type", "role" or "status"; nullptr for any other name.
    const BimTable *table(QStringView name) const;
    // The four tables of a parsed bim_fields.json; other members, a member that is not an
    // object and entries whose text is not a string are ignored.
    static BimFields from_json(const Json &root);
};

// bim_fields.json in the resource folder, then beside the executable.
QStringList bim_fields_candidates();
// The tables of the first candidate that reads and parses as a JSON object; empty tables
// when none does. Nothing is reported about the candidates skipped.
BimFields load_fields_from(const QStringList &candidates);
// The process-wide tables, loaded from bim_fields_candidates() on first use and kept for
// the life of the process (empty tables included). Safe from any thread.
std::shared_ptr<const BimFields> _load_fields();
// For tests: forget the loaded tables; the next _load_fields() reads `candidates` when
// given, else the usual places.
void reset_fields_cache(std::optional<QStringList> candidates = std::nullopt);

// The code pattern, matched against a whole stem. The matcher below gives the same results
// as this pattern does under ordinary greedy, backtracking matching, with \s the Unicode
// white space that trimming the stem uses (QChar::isSpace), the letter and digit classes
// ASCII, "." anything but a line feed and "$" the very end, in time linear in the stem's
// length.
inline constexpr const char *CODE_PATTERN =
    R"(^(?P<code>[A-Za-z0-9]{1,14}(?:[-_][A-Za-z0-9+.]{1,10}){4,8}))"
    R"((?:\s*[-_ ]{1,3}\s*(?P<desc>.+))?$)";

struct CodeMatch {
    qsizetype code_end = 0;    // the code is stem[0, code_end)
    qsizetype desc_start = -1; // start of the description group; -1 when it took no part
};
std::optional<CodeMatch> match_code(QStringView stem);

struct BimField {
    QString name; // "Project", "Originator", "Level", "Type", "Role", "Status", "Number",
                  // "Revision"
    QString raw;  // the token as written in the name
    QString value;
};

struct BimBreakdown {
    bool has_code = false;
    QString summary;     // the readable line; the stem when there is no code
    QString code;        // the code part of the stem
    QString description; // the description when it qualifies as a title
    QString revision;    // upper-cased revision token
    QString number;
    std::vector<BimField> fields;
    QStringList tokens; // the code split at hyphens and underscores
};

struct DecodedName {
    QString line;
    bool has_code = false;
};

// The stem of a file name or path: directory and last extension removed, white space trimmed.
QString bim_stem(const QString &filename);

struct FoundCode {
    QString text;
    QString token; // as written; empty when no token is in the table
};
// The first token, in order, whose upper-cased form is a code of the named table.
FoundCode _find(const BimFields &fields, QStringView table_name, const QStringList &tokens);
// The level text when the level is unambiguous: an alphabetic level code anywhere, else the
// single all-digit level code before the type code with no XX or ZZ before it.
std::optional<QString> _find_level(const BimFields &fields, const QStringList &tokens);

DecodedName decode_filename(const QString &filename, const BimFields &fields);
DecodedName decode_filename(const QString &filename);
BimBreakdown decode_full(const QString &filename, const BimFields &fields);
BimBreakdown decode_full(const QString &filename);

} // namespace corvane
