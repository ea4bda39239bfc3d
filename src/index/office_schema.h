#pragma once
// The office store's schema on PostgreSQL, brought up to date by numbered migrations, and
// the SQL an administrator runs once to set up its roles.
//
// Tables (every path in the share's UNC form, \\server\share\...):
//   office_schema  the migrations applied
//   office_roots   each indexed root, the service that owns it and its walk's progress
//   office_files   one row per file, as the local store's `files`
//   office_texts   the PDF text of a file, its words and how its extraction ended

#include "index/pg.h"

#include <string>

namespace corvane {

// The latest migration this build knows.
inline constexpr int OFFICE_SCHEMA_VERSION = 2;

// Applies the migrations the database lacks, each in its own transaction, under an advisory
// lock so two services starting together do not both apply one. Needs the rights of the
// tables' owner (the indexing service's role). `reader_role` is granted SELECT when it exists.
// Gives the version now in place; throws PgError, or IndexError for a database newer than
// this build.
int migrate_office_schema(PgConn &conn, const std::string &reader_role = "corvane_read");

// The version in place (0 for a database without the schema), for readers that must not
// migrate.
int office_schema_version(PgConn &conn);

// The roles of an office index, as an administrator creates them.
struct OfficeRoles {
    std::string database = "corvane";
    std::string writer = "corvane_index";  // the indexing service: owns the tables
    std::string reader = "corvane_read";   // a group role holding SELECT only
    std::string client = "corvane_client"; // a login clients connect as, in the group
};

// The SQL that creates the roles and the database for `roles`, for a superuser's psql. It
// sets no password: the administrator gives each login one (\password) or maps it to
// certificates or Kerberos in pg_hba.conf. The part after the `\connect` line prepares the
// new database; `office_database_setup_sql` is that part alone.
std::string office_setup_sql(const OfficeRoles &roles = {});
std::string office_database_setup_sql(const OfficeRoles &roles = {});

// ASCII letters folded to lower case, as the local store's LIKE folds them, applied to an SQL
// expression: the expression the trigram indexes are built on.
std::string ascii_fold_sql(const std::string &expr);

} // namespace corvane
