// corvane-indexd: the office file index service. Runs beside the file server, without a
// display, and writes what it finds into the office index database.

#include "core/config.h"
#include "core/locations.h"
#include "index/office_schema.h"
#include "index/pdf_text.h"
#include "indexd/indexd_config.h"
#include "indexd/pg_sink.h"
#include "indexd/service.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace corvane;

namespace {

constexpr const char *kUsage =
    "Usage: corvane-indexd [--config FILE] [--once] [--check]\n"
    "       corvane-indexd --setup-sql\n"
    "The office file index service: walks the roots of its configuration into the office\n"
    "index database, follows changes below them and walks them again on a schedule.\n"
    "\n"
    "  --config FILE  the configuration file (default /etc/corvane/indexd.conf)\n"
    "  --once         walk every root once, take the text of its PDF files, and exit\n"
    "  --check        read the configuration, connect, say what would be indexed, and exit\n"
    "  --setup-sql    print the SQL that creates the database and its roles, and exit\n"
    "  --version      print the version and exit\n"
    "  --help         print this help and exit\n";

// The host name cut at its first dot ("fs01.office.lan" gives "fs01"), or "localhost" when
// gethostname fails; it stands in for a missing name and server.
std::string host_name()
{
    // The buffer starts zeroed and gethostname gets one byte less, so the name always ends in a
    // zero byte, even when it is cut short.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return "localhost";
    std::string h(buf);
    const size_t dot = h.find('.');
    return dot == std::string::npos ? h : h.substr(0, dot);
}

// Lines to standard error: the journal keeps them (with its own time stamps) under systemd,
// a terminal shows them with ours.
void log_to_stderr(const QString &message)
{
    // Read once per process; when the journal is connected, lines go without our own time stamp.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    const QByteArray line = journal
                                ? (message + QLatin1Char('\n')).toUtf8()
                                : format_log_line(QDateTime::currentDateTime(), message).toUtf8();
    (void)!::write(STDERR_FILENO, line.constData(), size_t(line.size()));
}

} // namespace

// Exits with 2 on bad arguments or a bad configuration, with 1 when --check cannot reach the
// database, and otherwise with the service's result.
int main(int argc, char **argv)
{
    std::string config_file = INDEXD_CONFIG_FILE;
    bool once = false;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A trailing "--config" with no file after it is reported as an unknown argument.
        if (a == "--config" && i + 1 < argc) {
            config_file = argv[++i];
        } else if (a.rfind("--config=", 0) == 0) {
            // 9 is the length of "--config=".
            config_file = a.substr(9);
        } else if (a == "--once") {
            once = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--setup-sql") {
            // --setup-sql, --version and --help exit at once, before the configuration is read or
            // later arguments are checked.
            std::fputs(office_setup_sql().c_str(), stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("corvane-indexd %s\n", CORVANE_VERSION);
            return 0;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "corvane-indexd: unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // The log destination is set before the configuration is read, so configuration errors reach
    // standard error.
    set_log_destination(log_to_stderr);

    const IndexdConfigResult read = read_indexd_config(config_file, host_name());
    if (!read.config) {
        log(QStringLiteral("configuration error: ") + QString::fromStdString(read.error));
        return 2;
    }
    const IndexdConfig &config = *read.config;
    const std::string connection = config.connection;
    log(QStringLiteral("corvane-indexd %1 as \"%2\", database %3")
            .arg(QLatin1String(CORVANE_VERSION), QString::fromStdString(config.name),
                 QString::fromStdString(connection_for_log(connection))));
    const std::string service_name = config.name;
    // Copies of the connection string and name are captured; each call opens a new sink, and the
    // service calls it again to reconnect.
    SinkFactory connect = [connection, service_name] {
        return connect_pg_sink(connection, service_name);
    };

    // Connects once, with no retry, and prints each root's path and UNC path, with its owner when
    // it has one.
    if (check) {
        try {
            std::unique_ptr<IndexSink> sink = connect();
            std::vector<std::string> uncs;
            for (const IndexdRoot &r : config.roots)
                uncs.push_back(r.unc);
            const std::vector<std::string> owners = sink->root_owners(uncs);
            // root_owners returns one owner per requested UNC path, in order, so owners[i] belongs
            // to config.roots[i].
            for (size_t i = 0; i < config.roots.size(); ++i) {
                const IndexdRoot &r = config.roots[i];
                std::printf("%s -> %s%s\n", r.path.c_str(), r.unc.c_str(),
                            owners[i].empty() ? ""
                            : owners[i] == config.name
                                ? " (this service's)"
                                : (" (indexed by " + owners[i] + ")").c_str());
            }
        } catch (const std::exception &e) {
            log(QStringLiteral("database error: ") + QString::fromUtf8(e.what()));
            return 1;
        }
        return 0;
    }

    // The signals are taken by a thread of their own, so every other thread runs without
    // being interrupted and a stop is an ordinary call.
    sigset_t signals;
    // The signals are blocked before any thread is created; threads inherit the mask, so only
    // sigwait receives SIGTERM and SIGINT.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    IndexService service(config, connect);
    service.set_once(once);
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        int sig = 0;
        // ended tells the SIGTERM sent below apart from a real signal, so that one neither logs
        // nor stops anything.
        if (sigwait(&signals, &sig) == 0 && !ended) {
            log(QStringLiteral("stopping (%1)").arg(QString::fromLatin1(strsignal(sig))));
            pdf_abort_all();
            service.stop();
        }
    });
    // Returns on a stop, after --once, when no root is left or when a root is lost.
    const int rc = service.run();
    // Set before the signal is sent, so the waiter ignores it.
    ended = true;
    // The waiter ends on a signal only: send one of ours when the service ended by itself.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return rc;
}
