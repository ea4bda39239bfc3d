#pragma once
// The service's sink on the office index database (PostgreSQL).

#include "indexd/sink.h"

#include <memory>
#include <string>

namespace corvane {

// Connects with a libpq connection string; throws std::exception when the database cannot
// be reached or its schema is not the one this service writes.
std::unique_ptr<IndexSink> connect_pg_sink(const std::string &connection);

} // namespace corvane
