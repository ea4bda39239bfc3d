#pragma once
// The office index as the search bar reaches it: OfficeStore over PostgreSQL, with time
// limits on the connection and its queries so a server that stops answering is noticed in
// seconds, and what the status line shows of the services' walks.

#include "index/office_search.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

struct OfficeRoot;

// Seconds a client waits for a connection (each host of a multi-host address), and for a
// query.
inline constexpr int OFFICE_CONNECT_TIMEOUT_S = 5;
inline constexpr int OFFICE_QUERY_TIMEOUT_MS = 10000;

// The setting's address with the client's time limits and name added, where the address
// does not set them itself.
std::string office_conninfo(const QString &uri);

// What the status line shows: roots whose first walk has finished (a root still on its first
// walk is walked here as well until then), the files, and the end of the oldest of their
// last walks.
OfficeCoverage office_coverage(const std::vector<OfficeRoot> &roots, int64_t files);

// Connects; throws PgError when the server does not answer, IndexError when the database
// holds no office index, std::invalid_argument for an address that carries a password.
std::unique_ptr<OfficeConnection> open_office_index(const QString &uri);

} // namespace corvane
