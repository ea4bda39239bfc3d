// The client against a real office index: a private PostgreSQL server that a test stops in
// the middle of a search.
#include "common/pg_cluster.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "index/office_pg.h"
#include "index/office_schema.h"
#include "index/office_store.h"
#include "index/search_manager.h"
#include "index_test_util.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <future>
#include <glob.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// Keeps only each row's path, in the order the search returned the rows, so the tests compare the
// order as well as the membership.
std::vector<QString> paths_of(const std::vector<SearchRow> &rows)
{
    std::vector<QString> out;
    for (const SearchRow &r : rows)
        out.push_back(r.path);
    return out;
}

// Splits a UNC path the way the tests' rows need it, for paths that have an extension:
// "\\srv\p\Projects\1234 - Tower\plan-a.dwg" gives name "plan-a.dwg", stem and base "plan-a", ext
// "dwg"; size, modified and indexed are small fixed numbers.
OfficeFileRow file_row(const std::string &unc)
{
    OfficeFileRow r;
    r.path = unc;
    r.name = unc.substr(unc.rfind('\\') + 1);
    r.stem = r.name.substr(0, r.name.rfind('.'));
    r.ext = r.name.substr(r.name.rfind('.') + 1);
    r.base = r.stem;
    r.size = 10;
    r.modified = 1;
    r.indexed = 1;
    return r;
}

// Looks for the program in every installed PostgreSQL version folder; glob sorts its matches, so
// the last one in that sorted order is taken, and an empty string comes back when nothing matches.
QString pg_program(const char *name)
{
    glob_t g{};
    QString bin;
    const std::string pattern = std::string("/usr/lib/postgresql/*/bin/") + name;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        bin = QString::fromLocal8Bit(g.gl_pathv[g.gl_pathc - 1]);
    globfree(&g);
    return bin;
}

// Runs a server program, as nobody when we are root (as the fixture runs the server).
bool run_server_program(QStringList cmd)
{
    // PostgreSQL's server programs refuse to run as root, so under root the command is wrapped in
    // setpriv as uid and gid 65534, with supplementary groups dropped.
    QString prog = cmd.takeFirst();
    if (geteuid() == 0) {
        cmd = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", prog} + cmd;
        prog = "setpriv";
    }
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(prog, cmd);
    // Success needs all three: the program finished within 120 s, was not killed, and exited with
    // 0; a timeout counts as failure.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Stops the server at once, as a crash or a pulled cable would leave it to the client.
void stop_server(PgCluster &pg)
{
    // Immediate mode exits without a clean shutdown, so the client's open connections are cut
    // rather than told; -w returns only once the server is down. The data folder sits under the
    // cluster's socket folder.
    ASSERT_TRUE(run_server_program({pg_program("pg_ctl"), "-D",
                                    QString::fromStdString(pg.socket_dir()) + "/data", "-m",
                                    "immediate", "-w", "stop"}));
}

// A streaming replica of the test server, in a folder of its own, on its own socket.
class Replica {
public:
    // Each step that fails returns early and leaves ok_ false, so a test must check ok() before
    // using the replica.
    explicit Replica(PgCluster &primary)
    {
        char tmpl[] = "/tmp/corvane-pgr-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = QString::fromLatin1(tmpl);
        // The folder is handed to nobody when running as root, because the server programs below
        // run as that user and must write here.
        if (geteuid() == 0 && chown(tmpl, 65534, 65534) != 0)
            return;
        // initdb's trust set-up lets local logins replicate.
        if (!run_server_program({pg_program("pg_basebackup"), "-h",
                                 QString::fromStdString(primary.socket_dir()), "-p", "5432", "-U",
                                 QString::fromStdString(PgCluster::superuser()), "-D",
                                 dir_ + "/data", "-R", "-X", "stream", "-c", "fast"}))
            return;
        // -R in the base backup wrote the standby settings, so this copy starts as a streaming
        // replica; -k puts its socket in its own folder, listen_addresses='' keeps it off TCP, and
        // -t 60 bounds the wait for start-up.
        ok_ = run_server_program({pg_program("pg_ctl"), "-D", dir_ + "/data", "-l", dir_ + "/log",
                                  "-o", "-k " + dir_ + " -c listen_addresses='' -c fsync=off", "-w",
                                  "-t", "60", "start"});
    }
    // Stops the server only if it was started, and removes the folder only if mkdtemp made one, so
    // a half-built replica still cleans up.
    ~Replica()
    {
        if (ok_)
            run_server_program(
                {pg_program("pg_ctl"), "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
        if (!dir_.isEmpty())
            QDir(dir_).removeRecursively();
    }
    bool ok() const { return ok_; }
    std::string socket_dir() const { return dir_.toStdString(); }

private:
    QString dir_;
    bool ok_ = false;
};

// Each test gets a fresh database "client" on the shared server, holding one claimed root with two
// rows from a finished walk.
class OfficeClientPg : public ::testing::Test {
protected:
    // Skips the test when the shared server could not be started.
    void SetUp() override
    {
        pg = PgCluster::shared();
        if (!pg->ok())
            GTEST_SKIP() << pg->error();
        conninfo = pg->create_database("client");
        OfficeWriter w(conninfo, "files1");
        const std::string root = "\\\\srv\\p\\Projects";
        w.claim_root(root);
        const OfficeWalk walk = w.begin_walk(root);
        w.write_batch(walk, {file_row(root + "\\1234 - Tower\\plan-a.dwg"),
                             file_row(root + "\\1234 - Tower\\plan-b.dwg")});
        w.finish_walk(walk);

        // The mount folder stands for the share \\srv\p and holds only plan-a, so plan-b can come
        // only from the office index; plan-home lives in this computer's own root.
        mount = env.make_dir("mnt/p");
        local = env.make_dir("home/jobs");
        touch(mount + "/Projects/1234 - Tower/plan-a.dwg");
        touch(local + "/4321/plan-home.dwg");
    }

    // EXPECT rather than ASSERT on the idle wait, because a gtest ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<SearchManager> manager(const QString &address)
    {
        auto m = std::make_unique<SearchManager>(env.root() + "/idx/search_index.db",
                                                 QStringList{mount + "/Projects", local});
        const QString mp = mount;
        // The lambda copies the mount path, so it stays valid however long the manager keeps the
        // callback.
        m->office_shares = [mp] {
            return ShareMap{{"\\\\srv\\p", mp}};
        };
        m->set_office_index(address);
        m->start();
        EXPECT_TRUE(m->wait_idle(30000));
        return m;
    }

    TempAppEnv env;
    PgCluster *pg = nullptr;
    std::string conninfo;
    QString mount, local;
};

} // namespace

TEST_F(OfficeClientPg, TheServerStoppedMidSearchLeavesThisComputerAnswering)
{
    auto m = manager(QString::fromStdString(conninfo));
    // Only plan-home is walked, since the office index covers the mounted Projects root.
    EXPECT_EQ(m->status().files, 1); // the covered root is not walked here
    const auto both = m->search_everywhere({}, {}, QStringLiteral("plan"));
    ASSERT_TRUE(both);
    // Both office rows come back in their mounted form, plan-b included although it is not in the
    // mount folder, then the local row.
    EXPECT_EQ(paths_of(*both), (std::vector<QString>{mount + "/Projects/1234 - Tower/plan-a.dwg",
                                                     mount + "/Projects/1234 - Tower/plan-b.dwg",
                                                     local + "/4321/plan-home.dwg"}));
    const OfficeState up = m->office()->refresh_state();
    EXPECT_EQ(up.coverage.roots, QStringList{"\\\\srv\\p\\Projects"});
    // With now as the current time and the walk just finished, the text says "just now".
    EXPECT_EQ(office_status_text(up, double(QDateTime::currentSecsSinceEpoch())),
              "Office index · 2 files · walked just now");

    // A search that is waiting on the server (a lock holds its table) when the server stops.
    {
        // An open transaction holding an exclusive lock makes the client's SELECT wait on the
        // server, so the stop below lands in the middle of a query.
        PgConn admin(conninfo);
        admin.exec("BEGIN");
        admin.exec("LOCK TABLE office_files IN ACCESS EXCLUSIVE MODE");
        auto pending = std::async(std::launch::async, [&] {
            return m->search_everywhere({}, {}, QStringLiteral("plan"));
        });
        QElapsedTimer t;
        t.start();
        bool waiting = false;
        // Polls every 20 ms, for up to 20 s, until a session named corvane (the application_name
        // the client adds to its address) shows a lock wait; only then is the search known to be
        // in flight.
        while (!waiting && t.elapsed() < 20000) {
            waiting = admin
                          .exec("SELECT count(*) FROM pg_stat_activity WHERE application_name "
                                "= 'corvane' AND wait_event_type = 'Lock'")
                          .int64(0, 0) > 0;
            if (!waiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(waiting);
        stop_server(*pg);
        // The client's connection limits must end the search within 30 s of the stop.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto alone = pending.get();
        ASSERT_TRUE(alone);
        // Only this computer's row is left.
        EXPECT_EQ(paths_of(*alone), (std::vector<QString>{local + "/4321/plan-home.dwg"}));
    }
    EXPECT_EQ(office_status_text(m->office()->refresh_state(), 0),
              "Office index not reachable — searching this computer");
    EXPECT_NE(read_file(LOG_FILE()).indexOf("office index search error"), -1);

    // Back again: the next search after the quiet time finds the office rows.
    ASSERT_TRUE(pg->restart());
    // With no quiet time the client tries the server again at once instead of waiting out the
    // retry delay.
    m->office()->retry_after = std::chrono::milliseconds(0);
    m->office()->refresh_state();
    const auto again = m->search_everywhere({}, {}, QStringLiteral("plan"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 3u);
}

// Only the second host of the address has a server, so this passes only if the client moves on
// past the first.
TEST_F(OfficeClientPg, AMultiHostAddressTakesTheFirstServerThatAnswers)
{
    // The first host is a socket folder where no server listens.
    const std::string address = "host=/nonexistent-corvane," + pg->socket_dir() +
                                " port=5432,5432 dbname=client user=" + PgCluster::superuser() +
                                " target_session_attrs=any";
    auto m = manager(QString::fromStdString(address));
    const auto rows = m->search_everywhere({}, QStringLiteral("1234"), {});
    ASSERT_TRUE(rows);
    // The find "1234" matches both office rows through their folder name.
    EXPECT_EQ(rows->size(), 2u);
    // Find as a local path under the mount, or as the share's UNC path, finds the same rows.
    for (const QString &find : {mount + "/Projects/1234 - Tower/",
                                QStringLiteral("\\\\SRV\\p\\projects\\1234 - Tower")}) {
        // The upper-case server name and lower-case folder show that UNC matching ignores case.
        const auto same = m->search_everywhere({}, find, QStringLiteral("plan-b"));
        ASSERT_TRUE(same) << find.toStdString();
        EXPECT_EQ(paths_of(*same),
                  (std::vector<QString>{mount + "/Projects/1234 - Tower/plan-b.dwg"}))
            << find.toStdString();
    }

    // The client's own limits are added where the address has none; its own stay.
    EXPECT_EQ(office_conninfo("postgresql://a,b/corvane?target_session_attrs=any"),
              "postgresql://a,b/corvane?target_session_attrs=any&connect_timeout=5&options=-c%"
              "20statement_timeout%3D10000&tcp_user_timeout=10000&keepalives_idle=30&"
              "application_name=corvane");
    // In key=value form the keys already given keep their values, and only the missing ones are
    // added, quoted; the URI form above gets its additions percent-encoded as query parameters.
    EXPECT_EQ(office_conninfo("host=a connect_timeout=2 application_name=x"),
              "host=a connect_timeout=2 application_name=x options='-c statement_timeout=10000' "
              "tcp_user_timeout='10000' keepalives_idle='30'");
    // An address that carries a password is refused outright.
    EXPECT_THROW(open_office_index("host=a password=x"), std::invalid_argument);
}

// Set up as an administrator would: the service writes as its own role, and the client
// searches as the read-only login, which cannot change a row.
TEST_F(OfficeClientPg, TheClientSearchesAsTheReadOnlyLogin)
{
    OfficeRoles roles;
    roles.database = "corvane_roles";
    // The setup script has a psql \connect, which a plain connection cannot run, so the part
    // before it is run here by hand: comment lines dropped, then one statement per ';'.
    const std::string setup = office_setup_sql(roles);
    {
        PgConn admin(pg->conninfo());
        // With no \connect, find returns npos and the whole script is taken.
        std::string head = setup.substr(0, setup.find("\\connect"));
        std::string sql;
        for (const QString &line : QString::fromStdString(head).split('\n'))
            if (!line.trimmed().startsWith("--"))
                sql += line.toStdString() + "\n";
        for (const QString &statement : QString::fromStdString(sql).split(';'))
            if (!statement.trimmed().isEmpty())
                admin.exec(statement.trimmed().toStdString());
    }
    // The part meant for the new database runs there as one script.
    PgConn(pg->conninfo(roles.database)).exec_script(office_database_setup_sql(roles));
    {
        // The service writes under the writer role and is given the reader role.
        OfficeWriter w(pg->conninfo(roles.database, roles.writer), "files1", roles.reader);
        const std::string root = "\\\\srv\\p\\Projects";
        w.claim_root(root);
        const OfficeWalk walk = w.begin_walk(root);
        w.write_batch(walk, {file_row(root + "\\1234 - Tower\\plan-a.dwg")});
        w.finish_walk(walk);
    }

    // The client logs in as the read-only login from the same setup.
    const std::string client = pg->conninfo(roles.database, roles.client);
    auto m = manager(QString::fromStdString(client));
    const auto rows = m->search_everywhere({}, {}, QStringLiteral("plan-a"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(paths_of(*rows), (std::vector<QString>{mount + "/Projects/1234 - Tower/plan-a.dwg"}));
    EXPECT_EQ(m->office()->state().reach, OfficeReach::Reachable);

    // Refused by the read-only session, and without it by the missing grant.
    PgConn as_client(client);
    // Returns the SQLSTATE of the refusal, or "accepted" when the statement ran.
    auto refusal = [&](const std::string &sql) {
        try {
            as_client.exec_script(sql);
        } catch (const PgError &e) {
            return e.sqlstate();
        }
        return std::string("accepted");
    };
    // 25006 is read_only_sql_transaction: the login's sessions start read-only.
    EXPECT_EQ(refusal("DELETE FROM office_files"), "25006");
    as_client.exec_script("SET default_transaction_read_only = off");
    // Once the session is made writable, 42501, insufficient_privilege, shows the grants refuse
    // the delete as well.
    EXPECT_EQ(refusal("DELETE FROM office_files"), "42501");
}

// Searches go to a read replica while one answers, see what the primary writes, and carry
// on when the primary stops.
TEST_F(OfficeClientPg, AReadReplicaCarriesTheSearches)
{
    Replica replica(*pg);
    ASSERT_TRUE(replica.ok());
    const std::string on_replica =
        "host=" + replica.socket_dir() + " port=5432 dbname=client user=" + PgCluster::superuser();
    PgConn standby(on_replica);
    // pg_is_in_recovery() is true only on a standby, which shows this server is the replica.
    EXPECT_TRUE(standby.exec("SELECT pg_is_in_recovery()").boolean(0, 0));

    // The replica is listed first and prefer-standby asks for a standby while one answers.
    const std::string address = "host=" + replica.socket_dir() + "," + pg->socket_dir() +
                                " port=5432,5432 dbname=client user=" + PgCluster::superuser() +
                                " target_session_attrs=prefer-standby";
    auto m = manager(QString::fromStdString(address));
    EXPECT_EQ(m->search_everywhere({}, QStringLiteral("1234"), {})->size(), 2u);
    // At least one corvane session on the standby shows the searches went there.
    EXPECT_GE(standby
                  .exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                        "'corvane'")
                  .int64(0, 0),
              1);

    // A file the service adds on the primary reaches the replica's searches.
    {
        // The write goes to the primary's address, not to the replica.
        OfficeWriter w(conninfo, "files1");
        w.upsert_paths("\\\\srv\\p\\Projects",
                       {file_row("\\\\srv\\p\\Projects\\1234 - Tower\\plan-c.dwg")});
    }
    QElapsedTimer t;
    t.start();
    size_t found = 0;
    // Replication is asynchronous, so the search is repeated every 50 ms, for up to 20 s, until
    // the third row shows.
    while (found < 3 && t.elapsed() < 20000) {
        found = m->search_everywhere({}, QStringLiteral("1234"), {})->size();
        if (found < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(found, 3u);

    // With the primary down, searches still reach the replica, and the office index counts as
    // reachable.
    stop_server(*pg);
    EXPECT_EQ(m->search_everywhere({}, QStringLiteral("1234"), {})->size(), 3u);
    EXPECT_EQ(m->office()->state().reach, OfficeReach::Reachable);
    // The shared server is brought back for the tests that follow.
    ASSERT_TRUE(pg->restart());
}
