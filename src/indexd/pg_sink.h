#pragma once
// The service's sink on the office index database (PostgreSQL).

#include "indexd/sink.h"

#include <memory>
#include <string>

namespace corvane {

// Connects with a libpq connection string as the service `service` (the owner of its
// roots) and brings the schema up to date; throws std::exception when the database cannot
// be reached or holds a schema newer than this build.
std::unique_ptr<IndexSink> connect_pg_sink(const std::string &connection,
                                           const std::string &service);

} // namespace corvane
