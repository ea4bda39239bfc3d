#include "index/office_schema.h"

#include <vector>

namespace corvane {

std::string ascii_fold_sql(const std::string &expr)
{
    return "translate(" + expr + ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";
}

namespace {

// An arbitrary number of our own for pg_advisory_xact_lock.
constexpr int64_t kMigrationLock = 0x636f7276616e6531; // "corvane1"

std::vector<std::string> migrations()
{
    const std::string fold_name = ascii_fold_sql("name");
    const std::string fold_path = ascii_fold_sql("path");
    return {
        // 1: the first schema.
        // Names and paths sort as their bytes (COLLATE "C"), the order of every listing.
        // office_walk_seen holds the paths the root's running walk has met, so its end can
        // delete the rows it did not meet without rewriting every row it did.
        "CREATE EXTENSION IF NOT EXISTS pg_trgm;"
        "CREATE TABLE office_roots ("
        "  id bigserial PRIMARY KEY,"
        "  root text COLLATE \"C\" NOT NULL UNIQUE,"
        "  owner text NOT NULL,"
        "  walk bigint NOT NULL DEFAULT 0,"
        "  walk_started double precision,"
        "  walk_done double precision,"
        "  resume_after text COLLATE \"C\","
        "  heartbeat double precision);"
        "CREATE TABLE office_files ("
        "  id bigserial PRIMARY KEY,"
        "  root_id bigint NOT NULL REFERENCES office_roots(id) ON DELETE CASCADE,"
        "  path text COLLATE \"C\" NOT NULL UNIQUE,"
        "  name text COLLATE \"C\" NOT NULL,"
        "  stem text NOT NULL,"
        "  ext text NOT NULL,"
        "  base text NOT NULL,"
        "  revision text,"
        "  size bigint NOT NULL,"
        "  modified double precision NOT NULL,"
        "  created double precision,"
        "  indexed double precision NOT NULL,"
        // Name and path with ASCII letters folded, as LIKE compares them: kept beside the
        // originals, since folding every row at search time costs more than reading it.
        "  name_f text COLLATE \"C\" GENERATED ALWAYS AS (" +
            fold_name +
            ") STORED,"
            "  path_f text COLLATE \"C\" GENERATED ALWAYS AS (" +
            fold_path +
            ") STORED);"
            "CREATE INDEX office_files_name ON office_files (name, path);"
            "CREATE INDEX office_files_name_trgm ON office_files USING gin (name_f gin_trgm_ops);"
            "CREATE INDEX office_files_path_trgm ON office_files USING gin (path_f gin_trgm_ops);"
            "CREATE INDEX office_files_ext ON office_files (ext, name, path);"
            "CREATE INDEX office_files_created ON office_files (created);"
            "CREATE INDEX office_files_size ON office_files (size);"
            "CREATE INDEX office_files_root ON office_files (root_id);"
            "CREATE TABLE office_walk_seen ("
            "  root_id bigint NOT NULL REFERENCES office_roots(id) ON DELETE CASCADE,"
            "  path text COLLATE \"C\" NOT NULL,"
            "  PRIMARY KEY (root_id, path));"
            "CREATE TABLE office_texts ("
            "  file_id bigint PRIMARY KEY REFERENCES office_files(id) ON DELETE CASCADE,"
            "  mtime double precision,"
            "  status text NOT NULL,"
            "  done_at double precision NOT NULL,"
            "  body text,"
            "  words text);"
            "CREATE INDEX office_texts_words ON office_texts USING gin (words gin_trgm_ops);",
        // 2: finer statistics of the folded columns. The planner estimates a substring's
        // share of rows from their histogram; with the default one a keyword in 2% of 5
        // million names was taken for a few hundred rows, and its rows were all fetched and
        // sorted instead of walking the names in order until the limit.
        "ALTER TABLE office_files ALTER COLUMN name_f SET STATISTICS 1000, "
        "ALTER COLUMN path_f SET STATISTICS 1000",
    };
}

} // namespace

int office_schema_version(PgConn &conn)
{
    PgResult r = conn.exec("SELECT to_regclass('office_schema') IS NOT NULL");
    if (!r.boolean(0, 0))
        return 0;
    PgResult v = conn.exec("SELECT coalesce(max(version), 0) FROM office_schema");
    return int(v.int64(0, 0));
}

int migrate_office_schema(PgConn &conn, const std::string &reader_role)
{
    const std::vector<std::string> steps = migrations();
    int version = 0;
    {
        PgTransaction txn(conn);
        conn.exec("SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
        conn.exec_script("CREATE TABLE IF NOT EXISTS office_schema (version integer PRIMARY KEY, "
                         "applied double precision NOT NULL)");
        version = office_schema_version(conn);
        txn.commit();
    }
    if (version > int(steps.size()))
        throw IndexError("the office index was made by a newer version of this program");
    for (int v = version + 1; v <= int(steps.size()); ++v) {
        PgTransaction txn(conn);
        conn.exec("SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
        // Another service may have applied it meanwhile.
        if (office_schema_version(conn) >= v) {
            txn.commit();
            continue;
        }
        conn.exec_script(steps[size_t(v - 1)]);
        conn.exec("INSERT INTO office_schema (version, applied) VALUES ($1, "
                  "extract(epoch FROM now()))",
                  {int64_t(v)});
        txn.commit();
    }
    // Readers see every table of ours, and nothing else is granted to them.
    PgResult has = conn.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", {reader_role});
    if (has.rows() > 0) {
        const std::string r = pg_ident(reader_role);
        conn.exec_script("GRANT USAGE ON SCHEMA public TO " + r +
                         "; GRANT SELECT ON office_schema, office_roots, office_files, "
                         "office_texts TO " +
                         r);
    }
    return office_schema_version(conn);
}

std::string office_database_setup_sql(const OfficeRoles &roles)
{
    const std::string db = pg_ident(roles.database);
    const std::string w = pg_ident(roles.writer);
    const std::string r = pg_ident(roles.reader);
    return "-- Only the service and the readers connect; nobody else creates objects here.\n"
           "REVOKE ALL ON DATABASE " +
           db + " FROM PUBLIC;\n" + "GRANT CONNECT, TEMPORARY ON DATABASE " + db + " TO " + w +
           ";\n" + "GRANT CONNECT ON DATABASE " + db + " TO " + r + ";\n" +
           "REVOKE CREATE ON SCHEMA public FROM PUBLIC;\n" +
           "GRANT CREATE, USAGE ON SCHEMA public TO " + w + ";\n" +
           "GRANT USAGE ON SCHEMA public TO " + r + ";\n" +
           "-- Tables the service creates later are readable by the readers.\n" +
           "ALTER DEFAULT PRIVILEGES FOR ROLE " + w +
           " IN SCHEMA public GRANT SELECT ON TABLES TO " + r + ";\n";
}

std::string office_setup_sql(const OfficeRoles &roles)
{
    const std::string db = pg_ident(roles.database);
    const std::string w = pg_ident(roles.writer);
    const std::string r = pg_ident(roles.reader);
    const std::string c = pg_ident(roles.client);
    std::string sql =
        "-- Run as a superuser (psql -U postgres -f ...). Give each login a password after:\n"
        "--   \\password " +
        roles.writer + "\n--   \\password " + roles.client + "\nCREATE ROLE " + w + " LOGIN;\n" +
        "CREATE ROLE " + r + " NOLOGIN;\n" + "CREATE ROLE " + c + " LOGIN IN ROLE " + r + ";\n" +
        "-- A client's sessions cannot write even where a grant was given by mistake.\n" +
        "ALTER ROLE " + c + " SET default_transaction_read_only = on;\n" + "CREATE DATABASE " + db +
        " OWNER " + w +
        " ENCODING 'UTF8' LC_CTYPE 'C.UTF-8' LC_COLLATE 'C.UTF-8' TEMPLATE template0;\n" +
        "\\connect " + db + "\n";
    return sql + office_database_setup_sql(roles);
}

} // namespace corvane
