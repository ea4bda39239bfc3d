#pragma once
// The fields of a `files` row that come from the file's name and metadata, computed the same
// way for every store that keeps such rows.

#include "index/file_index.h"
#include "index/walker.h"

#include <string_view>

namespace corvane {

// Fills name, stem, ext, base and revision from `name`, size and times from `meta`, and
// `indexed` with the current time; path and root are the caller's.
void fill_record(FileRecord &r, std::string_view name, const FileMeta &meta);

} // namespace corvane
