#pragma once
// A private PostgreSQL server for the tests of the office index: initdb into a temporary
// folder, listening on a Unix socket in that folder only (no TCP port), trust for local
// logins. One per test process, started on first use and stopped at exit. Under root the
// server runs as `nobody`, since PostgreSQL refuses to run as root.
//
//   PgCluster *pg = PgCluster::shared();
//   if (!pg->ok()) GTEST_SKIP() << pg->error();
//   PgConn admin(pg->conninfo());                 // superuser "corvane_test", db "postgres"
//   std::string db = pg->create_database("t1");   // a fresh database, its conninfo

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <glob.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::test {

class PgCluster {
public:
    static PgCluster *shared()
    {
        static std::unique_ptr<PgCluster> c(new PgCluster());
        return c.get();
    }

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    const std::string &socket_dir() const { return dir_; }
    // The bootstrap superuser.
    static std::string superuser() { return "corvane_test"; }

    std::string conninfo(const std::string &db = "postgres",
                         const std::string &user = superuser()) const
    {
        return "host=" + dir_ + " port=5432 dbname=" + db + " user=" + user + " connect_timeout=10";
    }

    // Creates database `name` (dropping one of that name first) and gives its conninfo.
    std::string create_database(const std::string &name)
    {
        run_psql("DROP DATABASE IF EXISTS \"" + name + "\"");
        run_psql("CREATE DATABASE \"" + name + "\" TEMPLATE template0 ENCODING 'UTF8'");
        return conninfo(name);
    }

    // Runs SQL through psql as the superuser (on `db`); false with the output in error_ on
    // failure.
    bool run_psql(const std::string &sql, const std::string &db = "postgres")
    {
        QProcess p;
        p.start(QString::fromStdString(bin_ + "/psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                 QString::fromStdString(conninfo(db)), QStringLiteral("-c"),
                 QString::fromStdString(sql)});
        p.waitForFinished(60000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error_ = (p.readAllStandardError() + p.readAllStandardOutput()).toStdString();
            return false;
        }
        return true;
    }

    // Runs a psql script (several statements, backslash commands such as \connect) as the
    // superuser, each statement on its own.
    bool run_psql_script(const std::string &sql, const std::string &db = "postgres")
    {
        const QString file = QString::fromStdString(dir_) + QStringLiteral("/script.sql");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(QByteArray::fromStdString(sql));
        f.close();
        QProcess p;
        p.start(QString::fromStdString(bin_ + "/psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                 QString::fromStdString(conninfo(db)), QStringLiteral("-f"), file});
        p.waitForFinished(60000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error_ = (p.readAllStandardError() + p.readAllStandardOutput()).toStdString();
            return false;
        }
        return true;
    }

    // Stops the server at once, as a crash would, and starts it again on the same data.
    bool restart()
    {
        run_as({QString::fromStdString(bin_ + "/pg_ctl"), QStringLiteral("-D"), data(),
                QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                QStringLiteral("stop")});
        return start();
    }

    ~PgCluster()
    {
        if (started_)
            run_as({QString::fromStdString(bin_ + "/pg_ctl"), QStringLiteral("-D"), data(),
                    QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                    QStringLiteral("stop")});
        // CORVANE_TEST_PG_KEEP leaves the folder (the server's log) for a look afterwards.
        if (!dir_.empty() && qEnvironmentVariableIsEmpty("CORVANE_TEST_PG_KEEP"))
            QDir(QString::fromStdString(dir_)).removeRecursively();
    }

private:
    PgCluster()
    {
        bin_ = find_bin();
        if (bin_.empty()) {
            error_ = "no PostgreSQL server installed (scripts/install-deps)";
            return;
        }
        char tmpl[] = "/tmp/corvane-pg-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error_ = "cannot make a temporary folder";
            return;
        }
        dir_ = tmpl;
        if (geteuid() == 0 && chown(tmpl, 65534, 65534) != 0) {
            error_ = "cannot hand the temporary folder to nobody";
            return;
        }
        QByteArray out;
        if (!run_as({QString::fromStdString(bin_ + "/initdb"), QStringLiteral("-D"), data(),
                     QStringLiteral("-U"), QString::fromStdString(superuser()),
                     QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                     QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")},
                    &out)) {
            error_ = "initdb failed: " + out.toStdString();
            return;
        }
        ok_ = start();
    }

    QString data() const { return QString::fromStdString(dir_) + QStringLiteral("/data"); }

    bool start()
    {
        QByteArray out;
        // Durability off: a test's data need not survive the machine.
        const QString opts = QStringLiteral("-k ") + QString::fromStdString(dir_) +
                             QStringLiteral(" -c listen_addresses='' -c fsync=off "
                                            "-c full_page_writes=off -c synchronous_commit=off "
                                            "-c max_connections=60 ") +
                             // More server settings for a look at a test's statements, such
                             // as "-c log_min_duration_statement=20".
                             qEnvironmentVariable("CORVANE_TEST_PG_OPTIONS");
        if (!run_as({QString::fromStdString(bin_ + "/pg_ctl"), QStringLiteral("-D"), data(),
                     QStringLiteral("-l"), QString::fromStdString(dir_) + QStringLiteral("/log"),
                     QStringLiteral("-o"), opts, QStringLiteral("-w"), QStringLiteral("-t"),
                     QStringLiteral("60"), QStringLiteral("start")},
                    &out)) {
            QFile log(QString::fromStdString(dir_) + QStringLiteral("/log"));
            log.open(QIODevice::ReadOnly);
            error_ = "the server did not start: " + out.toStdString() + log.readAll().toStdString();
            return false;
        }
        started_ = true;
        return true;
    }

    // Runs a server program, as nobody when we are root.
    static bool run_as(QStringList cmd, QByteArray *out = nullptr)
    {
        if (geteuid() == 0)
            cmd = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                  cmd;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The server's own children must not keep our pipes open after pg_ctl returns.
        p.setStandardOutputFile(QProcess::nullDevice());
        if (out)
            p.setStandardOutputFile(QString());
        const QString prog = geteuid() == 0 ? QStringLiteral("setpriv") : cmd.takeFirst();
        p.start(prog, cmd);
        if (!p.waitForFinished(120000))
            return false;
        if (out)
            *out = p.readAll();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    static std::string find_bin()
    {
        glob_t g{};
        std::string best;
        if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
            best = g.gl_pathv[g.gl_pathc - 1];
            best.resize(best.size() - std::string("/initdb").size());
        }
        globfree(&g);
        return best;
    }

    std::string bin_;
    std::string dir_;
    std::string error_;
    bool ok_ = false;
    bool started_ = false;
};

} // namespace corvane::test
