#pragma once
// The searchable part of the `files` table in memory, in the order every listing uses (name in
// byte order, then row id): each row's name, folder and extension. Substring conditions on
// names and paths are tested here at a few nanoseconds a row instead of SQLite's hundred, a
// folder's text is tested once for all its files, and a search stops as soon as it holds its
// rows. Rows that are not simply folder + name (or whose text LIKE would read differently) are
// only listed by row id, for SQL to test.
//
// It follows the table: rows added since it was taken are merged in before a search; a delete
// or a rename anywhere (counted by triggers in files_gen) makes it be taken again. It lives in
// memory only (about 40 bytes a row), so the database does not grow by a copy of every name.

#include "index/sqlite.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

class NameCatalogue {
public:
    // Brings the catalogue up to date with the table, inside the caller's read transaction.
    // Gives false when it cannot hold this table (then searches run in SQL).
    bool refresh(SqliteDb &db);
    void clear();
    // Changes whenever the rows it holds change.
    uint64_t version() const { return version_; }

    size_t size() const { return rowid_.size(); }
    int64_t rowid(size_t i) const { return rowid_[i]; }
    std::string_view name(size_t i) const
    {
        return std::string_view(names_).substr(name_at_[i], name_at_[i + 1] - name_at_[i]);
    }
    uint32_t folder(size_t i) const { return folder_[i]; }
    uint16_t ext(size_t i) const { return ext_[i]; }
    size_t folders() const { return folder_at_.empty() ? 0 : folder_at_.size() - 1; }
    std::string_view folder_text(uint32_t f) const
    {
        return std::string_view(folders_).substr(folder_at_[f], folder_at_[f + 1] - folder_at_[f]);
    }
    // The extension's id, or -1 when no row has it.
    int ext_id(std::string_view ext) const;
    // Rows held by row id only, ascending.
    const std::vector<int64_t> &odd() const { return odd_; }
    // Every row above this row id was added after the catalogue was taken.
    int64_t covered() const { return covered_; }
    // How often the byte occurs in all the names held.
    uint64_t byte_count(unsigned char b) const { return byte_count_[b]; }

private:
    struct NewRow {
        int64_t rowid;
        std::string name;
        uint32_t folder;
        uint16_t ext;
    };
    struct Plain {
        uint32_t folder;
        uint16_t ext;
    };
    // The folder and extension of a row (row id, name, path, ext), or nothing when the
    // catalogue cannot hold it.
    std::optional<Plain> plain_row(const SqliteStatement &q);
    bool build(SqliteDb &db, int64_t gen, int64_t top);
    bool take_all(SqliteDb &db, int64_t top);
    bool add_rows(SqliteDb &db, int64_t above, int64_t upto);
    uint32_t folder_id(std::string_view folder);
    int ext_slot(std::string_view ext);
    void index_folders();

    std::vector<int64_t> rowid_;
    std::vector<uint32_t> name_at_; // one more than the rows: where each name starts and ends
    std::vector<uint32_t> folder_;
    std::vector<uint16_t> ext_;
    std::string names_;
    std::vector<uint32_t> folder_at_;
    std::string folders_;
    std::vector<std::string> exts_;
    std::vector<int64_t> odd_;
    int64_t covered_ = 0; // every row up to this row id is held, or listed in odd_
    int64_t gen_ = -1;    // files_gen's count of deletes and renames when taken
    bool loaded_ = false;
    bool usable_ = false;
    std::array<uint64_t, 256> byte_count_{};
    uint64_t version_ = 0;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> folder_ids_;
    std::unordered_map<std::string, uint16_t, TextHash, std::equal_to<>> ext_ids_;
    uint32_t last_folder_ = UINT32_MAX;
};

} // namespace corvane
