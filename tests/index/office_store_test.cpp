// The office index on a real PostgreSQL server of its own.

#include "common/pg_cluster.h"

#include "index/office_schema.h"
#include "index/pg.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using test::PgCluster;

#define NEED_PG()                                                                                  \
    PgCluster *pg = PgCluster::shared();                                                           \
    if (!pg->ok())                                                                                 \
    GTEST_SKIP() << pg->error()

TEST(OfficeSchema, MigratesOnceAndKnowsItsVersion)
{
    NEED_PG();
    const std::string db = pg->create_database("schema");
    PgConn c(db);
    EXPECT_EQ(office_schema_version(c), 0);
    EXPECT_EQ(migrate_office_schema(c), OFFICE_SCHEMA_VERSION);
    // Again: nothing to do, nothing fails.
    EXPECT_EQ(migrate_office_schema(c), OFFICE_SCHEMA_VERSION);
    c.exec("INSERT INTO office_schema (version, applied) VALUES ($1, 0)",
           {int64_t(OFFICE_SCHEMA_VERSION + 1)});
    EXPECT_THROW(migrate_office_schema(c), IndexError);
}

} // namespace
} // namespace corvane
