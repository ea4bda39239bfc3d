/*
 * Keeps an in-memory copy of the files table, sorted by name then row id, so names can be matched
 * outside SQL. Names sit end to end in names_ with offsets in name_at_, beside parallel arrays of
 * row ids, folder ids and extension slots; each folder and extension text is stored once. refresh
 * compares the table's generation counter and top row id with what was loaded: unchanged gives the
 * cached answer, new rows at the top are merged in by add_rows, and anything else rebuilds through
 * take_all. Rows the catalogue cannot hold go to odd_, and version_ rises with every change.
 */
#include "index/catalogue.h"

#include "core/config.h"
#include "index/like_match.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace corvane {

namespace {

// Both separators count, so paths with either kind of slash pass plain_row.
bool is_sep(char c) { return c == '/' || c == '\\'; }

} // namespace

// Resets every field, including version_, which build saves beforehand.
void NameCatalogue::clear() { *this = NameCatalogue(); }

// Linear search over the slots, giving -1 when the extension was never stored. Unlike ext_slot, it
// never adds one.
int NameCatalogue::ext_id(std::string_view ext) const
{
    for (size_t i = 0; i < exts_.size(); ++i) {
        if (exts_[i] == ext)
            return int(i);
    }
    return -1;
}

// Returns the id of a folder text, adding it when new. Ids run densely from 0, and the texts sit
// end to end in folders_, with folder_at_ holding each start offset plus one end offset. Adding
// "C:/a/" and then "D:/b/" to an empty catalogue gives folder_at_ {0, 5, 10} and ids 0 and 1.
uint32_t NameCatalogue::folder_id(std::string_view folder)
{
    // The hash map is built lazily when folders exist without it.
    if (folder_ids_.empty() && folders() > 0)
        index_folders();
    // Rows from one folder tend to come together, so the last id is tried before hashing.
    if (last_folder_ < folders() && folder_text(last_folder_) == folder)
        return last_folder_;
    auto it = folder_ids_.find(folder);
    if (it != folder_ids_.end())
        return last_folder_ = it->second;
    // The leading zero offset is written with the first folder.
    if (folder_at_.empty())
        folder_at_.push_back(0);
    folders_.append(folder);
    folder_at_.push_back(uint32_t(folders_.size()));
    const uint32_t id = uint32_t(folder_at_.size() - 2);
    folder_ids_.emplace(std::string(folder), id);
    return last_folder_ = id;
}

// Returns the slot of an extension, adding it when new. Slots are 16 bits, so once 65535 are
// stored it returns -1, and the row becomes odd.
int NameCatalogue::ext_slot(std::string_view ext)
{
    // The map is rebuilt from exts_ whenever their sizes differ.
    if (ext_ids_.size() != exts_.size()) {
        ext_ids_.clear();
        for (size_t i = 0; i < exts_.size(); ++i)
            ext_ids_.emplace(exts_[i], uint16_t(i));
    }
    auto it = ext_ids_.find(ext);
    if (it != ext_ids_.end())
        return it->second;
    if (exts_.size() >= UINT16_MAX)
        return -1;
    exts_.emplace_back(ext);
    ext_ids_.emplace(std::string(ext), uint16_t(exts_.size() - 1));
    return int(exts_.size() - 1);
}

void NameCatalogue::index_folders()
{
    // Maps every folder text to its id, replacing the previous map.
    folder_ids_.clear();
    folder_ids_.reserve(folders());
    for (uint32_t f = 0; f < folders(); ++f)
        folder_ids_.emplace(std::string(folder_text(f)), f);
}

// Returns whether the catalogue can answer searches; false sends the search to SQL.
bool NameCatalogue::refresh(SqliteDb &db)
{
    // The count is read before the rows: a change between the two shows as a new count at
    // the next search, never as rows the catalogue missed.
    SqliteStatement st =
        db.prepare("SELECT (SELECT n FROM files_gen), ifnull((SELECT max(rowid) FROM files), 0)");
    // With no generation row, or a null count, the catalogue is left as it is and reported
    // unusable.
    if (!st.step() || st.is_null(0))
        return false;
    const int64_t gen = st.int64(0);
    const int64_t top = st.int64(1);
    st.reset();
    // Nothing has changed since the last load, so the earlier answer stands, including one from a
    // build that failed.
    if (loaded_ && gen == gen_ && top == covered_)
        return usable_;
    try {
        if (!loaded_ || gen != gen_ || top < covered_) {
            // A delete or a rename: some rows are no longer what the catalogue says.
            usable_ = build(db, gen, top);
        } else {
            // Only rows above covered_ are new, so with covered_ 1000 and top 1040, rows 1001 to
            // 1040 are merged in. A failed merge falls back to a full build.
            usable_ = add_rows(db, covered_, top) || build(db, gen, top);
        }
    } catch (const IndexError &e) {
        // Taken again at the next search; this one runs in SQL.
        log(QStringLiteral("name catalogue error: ") + QString::fromUtf8(e.what()));
        clear();
        return false;
    }
    return usable_;
}

// Reloads the whole table. version_ survives the clear and ends two higher either way: from 5,
// success gives 6 here and 7 from take_all's own increment, and failure sets 7 directly.
bool NameCatalogue::build(SqliteDb &db, int64_t gen, int64_t top)
{
    const uint64_t keep_version = version_;
    clear();
    loaded_ = true;
    version_ = keep_version + 1;
    gen_ = gen;
    if (take_all(db, top))
        return true;
    // Not tried again until the table changes.
    clear();
    // These fields make refresh's unchanged test match, so it returns the stored false.
    loaded_ = true;
    version_ = keep_version + 2;
    gen_ = gen;
    covered_ = top;
    return false;
}

// Checks one row (columns 1 to 3: name, path, ext) for the plain form and returns its folder id
// and extension slot, adding new ones on the way.
std::optional<NameCatalogue::Plain> NameCatalogue::plain_row(const SqliteStatement &q)
{
    // Only text in all three, a name that is the path's last part, and characters LIKE
    // reads as the matcher does; anything else SQL tests.
    if (q.type(1) != SQLITE_TEXT || q.type(2) != SQLITE_TEXT || q.type(3) != SQLITE_TEXT)
        return std::nullopt;
    const std::string_view name = q.text(1);
    const std::string_view path = q.text(2);
    const std::string_view ext = q.text(3);
    if (name.empty() || path.size() <= name.size() ||
        path.substr(path.size() - name.size()) != name ||
        !is_sep(path[path.size() - name.size() - 1]) ||
        name.find_first_of("/\\") != std::string_view::npos ||
        ext.find('\0') != std::string_view::npos || !like_text_ok(name))
        return std::nullopt;
    // The folder keeps its trailing separator: the path C:/docs/a.txt with the name a.txt gives
    // the folder C:/docs/.
    const std::string_view folder = path.substr(0, path.size() - name.size());
    if (!like_text_ok(folder))
        return std::nullopt;
    const int e = ext_slot(ext);
    if (e < 0)
        return std::nullopt;
    return Plain{folder_id(folder), uint16_t(e)};
}

// The whole table in two passes in storage order, without a sort: the table by row id for
// each row's folder and extension, then the name index, already in the catalogue's order.
bool NameCatalogue::take_all(SqliteDb &db, int64_t top)
{
    // A row from the first pass. Its name's hash lets the second pass notice a name that changed
    // between the passes without keeping the text.
    struct Meta {
        int64_t rowid;
        size_t name_hash;
        Plain plain;
    };
    std::vector<Meta> meta; // plain rows, by row id
    std::vector<int64_t> odd;
    {
        SqliteStatement q =
            db.prepare("SELECT rowid, name, path, ext FROM files WHERE rowid <= ?1");
        q.bind(1, top);
        while (q.step()) {
            const int64_t id = q.int64(0);
            const std::optional<Plain> r = plain_row(q);
            if (r)
                meta.push_back({id, std::hash<std::string_view>()(q.text(1)), *r});
            else
                odd.push_back(id);
            // Folder offsets are 32 bits. Stopping here makes build mark the catalogue unusable.
            if (folders_.size() > UINT32_MAX / 2)
                return false;
        }
    }
    // Row id to entry of `meta`: a table when the row ids are dense, as this program's are.
    std::vector<uint32_t> slot;
    // Counts as dense when top is at most eight per plain row plus 2^20: 100,000 plain rows allow
    // a top of up to 1,848,576.
    const bool dense = top >= 0 && top <= int64_t(meta.size()) * 8 + (int64_t(1) << 20);
    if (dense) {
        // UINT32_MAX marks a row id that has no plain row.
        slot.assign(size_t(top) + 1, UINT32_MAX);
        for (size_t i = 0; i < meta.size(); ++i)
            slot[size_t(meta[i].rowid)] = uint32_t(i);
    }
    auto find = [&](int64_t id) -> const Meta * {
        if (dense) {
            return id >= 0 && id <= top && slot[size_t(id)] != UINT32_MAX ? &meta[slot[size_t(id)]]
                                                                          : nullptr;
        }
        // In the sparse case a binary search is used, which relies on meta being in row-id order
        // as the first pass read it.
        auto it = std::lower_bound(meta.begin(), meta.end(), id,
                                   [](const Meta &m, int64_t v) { return m.rowid < v; });
        return it != meta.end() && it->rowid == id ? &*it : nullptr;
    };
    // One flag per entry of meta, so a row met twice in the second pass is taken only once.
    std::vector<char> seen(meta.size());
    rowid_.reserve(meta.size());
    name_at_.reserve(meta.size() + 1);
    folder_.reserve(meta.size());
    ext_.reserve(meta.size());
    // Forced onto the binary name index, whose order is the catalogue's own, so no sort is needed.
    SqliteStatement q = db.prepare("SELECT rowid, name FROM files INDEXED BY idx_name_bin WHERE "
                                   "rowid <= ?1 ORDER BY name, rowid");
    q.bind(1, top);
    while (q.step()) {
        if (q.type(1) != SQLITE_TEXT)
            continue; // listed as odd by the first pass
        const int64_t id = q.int64(0);
        const std::string_view name = q.text(1);
        const Meta *m = find(id);
        // A row the first pass did not see as it is now (written between the passes).
        if (!m || seen[size_t(m - meta.data())] ||
            m->name_hash != std::hash<std::string_view>()(name)) {
            odd.push_back(id);
            continue;
        }
        seen[size_t(m - meta.data())] = 1;
        name_at_.push_back(uint32_t(names_.size()));
        names_.append(name);
        // Counted per byte value over all stored names; add_rows adds only the new names' bytes.
        for (unsigned char b : name)
            ++byte_count_[b];
        rowid_.push_back(id);
        folder_.push_back(m->plain.folder);
        ext_.push_back(m->plain.ext);
        // Offsets are 32 bits.
        if (names_.size() > UINT32_MAX / 2)
            return false;
    }
    // Closing offset: name i spans name_at_[i] up to name_at_[i+1].
    name_at_.push_back(uint32_t(names_.size()));
    // Plain rows that the name pass never returned go to odd.
    for (size_t i = 0; i < meta.size(); ++i) {
        if (!seen[i])
            odd.push_back(meta[i].rowid);
    }
    // Sorted and deduplicated, since the ids come from both passes.
    std::sort(odd.begin(), odd.end());
    odd.erase(std::unique(odd.begin(), odd.end()), odd.end());
    odd_ = std::move(odd);
    covered_ = top;
    // This is the second of the two increments described at build.
    ++version_;
    return true;
}

// Merges rows with ids above `above` up to `upto` into fresh copies of the sorted arrays. It
// returns false when offsets would overflow, and refresh answers that with a full build.
bool NameCatalogue::add_rows(SqliteDb &db, int64_t above, int64_t upto)
{
    SqliteStatement q =
        db.prepare("SELECT rowid, name, path, ext FROM files WHERE rowid > ?1 AND rowid <= ?2");
    q.bind(1, above).bind(2, upto);
    std::vector<NewRow> rows;
    std::vector<int64_t> odd;
    while (q.step()) {
        const int64_t id = q.int64(0);
        const std::optional<Plain> r = plain_row(q);
        if (!r) {
            odd.push_back(id);
            continue;
        }
        rows.push_back({id, std::string(q.text(1)), r->folder, r->ext});
        if (folders_.size() > UINT32_MAX / 2)
            return false;
    }
    size_t added = 0;
    for (const NewRow &r : rows)
        added += r.name.size();
    // Offsets are 32 bits.
    if (names_.size() + added > UINT32_MAX / 2)
        return false;
    // Same order as the held rows, name then row id, so a single linear merge is enough.
    std::sort(rows.begin(), rows.end(), [](const NewRow &a, const NewRow &b) {
        return a.name != b.name ? a.name < b.name : a.rowid < b.rowid;
    });
    // Merged into the rows held, in order.
    const size_t n = size();
    std::vector<int64_t> rowid;
    std::vector<uint32_t> name_at;
    std::vector<uint32_t> folder;
    std::vector<uint16_t> ext;
    std::string names;
    rowid.reserve(n + rows.size());
    name_at.reserve(n + rows.size() + 1);
    folder.reserve(n + rows.size());
    ext.reserve(n + rows.size());
    names.reserve(names_.size() + added);
    size_t i = 0;
    size_t k = 0;
    while (i < n || k < rows.size()) {
        // An old entry goes first on a smaller name, or on an equal name with a smaller row id:
        // old a and c merged with new b give a, b, c.
        const bool from_old =
            k == rows.size() || (i < n && (name(i) != rows[k].name ? name(i) < rows[k].name
                                                                   : rowid_[i] < rows[k].rowid));
        name_at.push_back(uint32_t(names.size()));
        if (from_old) {
            rowid.push_back(rowid_[i]);
            names.append(name(i));
            folder.push_back(folder_[i]);
            ext.push_back(ext_[i]);
            ++i;
        } else {
            rowid.push_back(rows[k].rowid);
            names.append(rows[k].name);
            for (unsigned char b : rows[k].name)
                ++byte_count_[b];
            folder.push_back(rows[k].folder);
            ext.push_back(rows[k].ext);
            ++k;
        }
    }
    name_at.push_back(uint32_t(names.size()));
    rowid_ = std::move(rowid);
    name_at_ = std::move(name_at);
    folder_ = std::move(folder);
    ext_ = std::move(ext);
    names_ = std::move(names);
    // Appended as they were found; all of these ids are above the previous covered_.
    odd_.insert(odd_.end(), odd.begin(), odd.end());
    covered_ = upto;
    ++version_;
    return true;
}

} // namespace corvane
