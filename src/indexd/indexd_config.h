#pragma once
// The service's configuration file (/etc/corvane/indexd.conf): sections of "key = value"
// lines, '#' comments, and one [root] section per folder it indexes.
//
//   [database]
//   connection = host=db.office.lan dbname=corvane user=corvane_indexd
//   [service]
//   name = fs01            server = FS01          rewalk_minutes = 15
//   content_workers = 0    pdf_text = yes         watch = auto
//   [root]
//   path = /srv/projects   share = Projects

#include <optional>
#include <string>
#include <vector>

namespace corvane {

inline constexpr const char *INDEXD_CONFIG_FILE = "/etc/corvane/indexd.conf";
inline constexpr int INDEXD_REWALK_MINUTES = 15;

enum class WatchMode { Auto, Fanotify, Inotify, Off };

struct IndexdRoot {
    std::string path;  // the folder on this machine, absolute, without a trailing slash
    std::string share; // the share it is published as: "Projects" or "Projects\Active"
    std::string unc;   // \\server\share, the form every row under it is stored in
};

struct IndexdConfig {
    // A libpq connection string; the password comes from the pgpass or service file.
    std::string connection;
    // The name the service owns its roots under in the database.
    std::string name;
    // The server's name in the UNC form of its paths.
    std::string server;
    int rewalk_minutes = INDEXD_REWALK_MINUTES;
    int content_workers = 0; // 0: one per core
    bool pdf_text = true;    // the content pass runs
    WatchMode watch = WatchMode::Auto;
    std::vector<IndexdRoot> roots;
};

struct IndexdConfigResult {
    std::optional<IndexdConfig> config;
    std::string error; // "line 12: ..." when config is empty
};

// Parses the text of a configuration file. `host` stands in for a missing name and server.
IndexdConfigResult parse_indexd_config(const std::string &text, const std::string &host);
IndexdConfigResult read_indexd_config(const std::string &file, const std::string &host);

// The UNC form of `local`, a path at or below root.path; empty when it is not under it.
std::string unc_for(const IndexdRoot &root, const std::string &local);
// The local path of a UNC path under one of the roots; empty when it is under none.
std::string local_for(const std::vector<IndexdRoot> &roots, const std::string &unc);

// A connection string without the values that must not reach the log (password).
std::string connection_for_log(const std::string &connection);

const char *watch_mode_name(WatchMode mode);

} // namespace corvane
