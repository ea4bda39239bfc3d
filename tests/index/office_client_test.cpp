#include "common/fake_office.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "index/search_manager.h"
#include "index_test_util.h"

#include <QProcess>
#include <condition_variable>
#include <set>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

bool spin_wait(const std::function<bool()> &ok)
{
    for (int i = 0; i < 200; ++i) {
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<QString> paths_of(const std::vector<SearchRow> &rows)
{
    std::vector<QString> out;
    for (const SearchRow &r : rows)
        out.push_back(r.path);
    return out;
}

SearchRow row(const QString &path)
{
    SearchRow r;
    r.path = path;
    r.name = path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    return r;
}

} // namespace

TEST(OfficeClient, FolderAccessIsAskedOncePerFolderInABoundedTable)
{
    std::map<QString, int> asked;
    FolderAccessCache cache(
        [&](const QString &f) {
            ++asked[f];
            return f != "/no";
        },
        2);
    EXPECT_TRUE(cache.allowed("/a"));
    EXPECT_FALSE(cache.allowed("/no"));
    EXPECT_TRUE(cache.allowed("/a"));
    EXPECT_FALSE(cache.allowed("/no"));
    EXPECT_EQ(asked["/a"], 1);
    EXPECT_EQ(asked["/no"], 1);
    EXPECT_TRUE(cache.allowed("/b")); // the oldest answer goes
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.allowed("/a"));
    EXPECT_EQ(asked["/a"], 2);

    // An answer is kept only for a while; a check that throws is a no.
    int calls = 0;
    FolderAccessCache brief(
        [&](const QString &) -> bool {
            if (++calls == 1)
                throw std::runtime_error("gone");
            return true;
        },
        10, std::chrono::milliseconds(0));
    EXPECT_FALSE(brief.allowed("/x"));
    EXPECT_TRUE(brief.allowed("/x"));
}

// A folder on a share that does not answer is not shown, holds up a search only for the time
// limit, and is asked again once the share answers.
TEST(OfficeClient, AFolderThatGivesNoAnswerIsNotShownNorRemembered)
{
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> started{0}, finished{0};
    AccessCheck check = access_check_within(
        [&](const QString &) {
            ++started;
            {
                std::unique_lock<std::mutex> lk(mu);
                cv.wait(lk, [&] { return released; });
            }
            ++finished; // the last this test's own state is touched
            return true;
        },
        std::chrono::milliseconds(50), 2);
    FolderAccessCache cache(check);
    EXPECT_FALSE(cache.allowed("/hung/a"));
    EXPECT_FALSE(cache.allowed("/hung/b"));
    EXPECT_FALSE(cache.allowed("/hung/c")); // two hang already: not even started
    EXPECT_EQ(started, 2);
    EXPECT_EQ(cache.size(), 0u);
    {
        std::lock_guard<std::mutex> g(mu);
        released = true;
    }
    cv.notify_all();
    EXPECT_TRUE(spin_wait([&] { return cache.allowed("/hung/a"); }));
    EXPECT_TRUE(spin_wait([&] { return finished == started; }));
}

TEST(OfficeClient, PathsBetweenTheOfficeFormAndThisMachine)
{
    const ShareMap shares{{"\\\\srv\\p", "/mnt/p"}, {"\\\\srv\\p\\deep", "/mnt/deep"}};
    // Find typed as a local path under a mount asks the office index for the UNC form.
    EXPECT_EQ(office_find_text("/mnt/p/Projects/1234", shares), "\\\\srv\\p\\Projects\\1234");
    EXPECT_EQ(office_find_text("/mnt/p/Projects/1234/", shares), "\\\\srv\\p\\Projects\\1234\\");
    EXPECT_EQ(office_find_text("1234 - Tower/Drawings", shares), "1234 - Tower\\Drawings");
    EXPECT_EQ(office_find_text("/home/me/1234", shares), "\\home\\me\\1234");
    EXPECT_EQ(office_find_text("1234", shares), "1234");
    // and a UNC path asks this computer's index for its mounted form.
    EXPECT_EQ(local_find_text("\\\\SRV\\p\\Projects\\1234", shares), "/mnt/p/Projects/1234");
    EXPECT_EQ(local_find_text("\\\\other\\x\\1234", shares), "\\\\other\\x\\1234");
    EXPECT_EQ(local_find_text("1234", shares), "1234");

    EXPECT_TRUE(unc_under("\\\\srv\\p\\Projects\\a.dwg", "\\\\SRV\\P\\projects\\"));
    EXPECT_TRUE(unc_under("\\\\srv\\p\\Projects", "\\\\srv\\p\\Projects"));
    EXPECT_FALSE(unc_under("\\\\srv\\p\\Projects2\\a.dwg", "\\\\srv\\p\\Projects"));
    EXPECT_FALSE(unc_under("\\\\srv\\p\\a", ""));

    // A root at or under an office root is covered; one that holds an office root is not
    // (the office index answers for only part of it).
    EXPECT_EQ(
        office_covered_roots({"/mnt/p/Projects", "/mnt/p", "/home/me/jobs", "/mnt/p/Projects/1"},
                             {"\\\\srv\\p\\Projects"}, shares),
        QStringList({"/mnt/p/Projects", "/mnt/p/Projects/1"}));
}

TEST(OfficeClient, MergedRowsComeByNameOnceEachWithinTheLimit)
{
    const ShareMap shares{{"\\\\srv\\p", "/mnt/p"}};
    const std::vector<SearchRow> office{row("/mnt/p/Projects/b.dwg"), row("/mnt/p/Projects/d.dwg")};
    const std::vector<SearchRow> local{
        row("/home/me/a.dwg"),
        row("/mnt/p/Projects/b.dwg"),     // also the office's
        row("/mnt/p/Projects/c-old.dwg"), // under an office root: the office's rows are current
        row("/mnt/p/Other/C.dwg"),
        row("/home/me/e.dwg"),
    };
    EXPECT_EQ(paths_of(merge_search_rows(office, local, {"\\\\srv\\p\\Projects"}, shares, 100)),
              (std::vector<QString>{"/mnt/p/Other/C.dwg", "/home/me/a.dwg", "/mnt/p/Projects/b.dwg",
                                    "/mnt/p/Projects/d.dwg", "/home/me/e.dwg"}));
    EXPECT_EQ(merge_search_rows(office, local, {"\\\\srv\\p\\Projects"}, shares, 2).size(), 2u);
}

TEST(OfficeClient, StatusLineSaysWhichIndexAnswered)
{
    OfficeState st;
    EXPECT_EQ(office_status_text(st, 1000), "");
    st.reach = OfficeReach::NotReachable;
    EXPECT_EQ(office_status_text(st, 1000), "Office index not reachable — searching this computer");
    st.reach = OfficeReach::Reachable;
    st.coverage.files = 3204118;
    EXPECT_EQ(office_status_text(st, 1000), "Office index · 3,204,118 files · not walked yet");
    st.coverage.walked_at = 1000 - 4 * 60 - 59;
    EXPECT_EQ(office_status_text(st, 1000), "Office index · 3,204,118 files · walked 4 min ago");
    st.coverage.files = 1;
    st.coverage.walked_at = 1000 - 30;
    EXPECT_EQ(office_status_text(st, 1000), "Office index · 1 file · walked just now");
    EXPECT_EQ(walked_ago(0, 3 * 3600 + 5), "3 h ago");
    EXPECT_EQ(walked_ago(0, 5 * 86400), "5 days ago");
    EXPECT_EQ(walked_ago(100, 50), "just now"); // a server clock ahead of ours
}

namespace {

// A project root on a share mounted here (the "mount" is a folder standing in for one) that
// the office index covers, and one of this computer's own.
class OfficeManagerTest : public ::testing::Test {
protected:
    TempAppEnv env;
    FakeOffice office;
    QString mount, local;
    std::set<QString> denied; // folders this user may not list
    std::atomic<int> access_checks{0};

    void SetUp() override
    {
        mount = env.make_dir("mnt/p");
        local = env.make_dir("home/jobs");
        touch(mount + "/Projects/1234 - Tower/plan-a.dwg");
        touch(local + "/4321/plan-home.dwg");
        office.coverage.roots = {"\\\\srv\\p\\Projects"};
        office.coverage.walked_at = 1;
        office.add("\\\\srv\\p\\Projects\\1234 - Tower\\plan-a.dwg");
        office.add("\\\\srv\\p\\Projects\\1234 - Tower\\HR\\plan-salaries.dwg");
        office.add("\\\\unmounted\\x\\plan-elsewhere.dwg");
    }

    std::unique_ptr<SearchManager> manager()
    {
        auto m = std::make_unique<SearchManager>(env.root() + "/idx/search_index.db",
                                                 QStringList{mount + "/Projects", local});
        m->office_opener = office.opener();
        m->office_access = [this](const QString &folder) {
            ++access_checks;
            return !denied.count(folder);
        };
        const QString mp = mount;
        m->office_shares = [mp] {
            return ShareMap{{"\\\\srv\\p", mp}};
        };
        return m;
    }
};

} // namespace

TEST_F(OfficeManagerTest, CoveredRootsAreNotWalkedAndSearchesMergeBothIndexes)
{
    denied.insert(mount + "/Projects/1234 - Tower/HR");
    auto m = manager();
    m->set_office_index("postgresql://idx/corvane");
    m->start();
    ASSERT_TRUE(m->wait_idle(30000));
    EXPECT_EQ(m->status().files, 1); // only this computer's own root was walked
    EXPECT_NE(read_file(LOG_FILE()).indexOf("the office index covers"), -1);

    // Office rows in this machine's form beside the local one; the name in a folder this
    // user may not list, and the row on a share not mounted here, are not shown.
    const auto rows = m->search_everywhere({}, {}, QStringLiteral("plan"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(paths_of(*rows), (std::vector<QString>{mount + "/Projects/1234 - Tower/plan-a.dwg",
                                                     local + "/4321/plan-home.dwg"}));
    // The store of this computer holds nothing under the covered root.
    EXPECT_TRUE(m->search_combined({}, {}, QStringLiteral("plan-a")).empty());

    // Find as a local path under the mount finds the same rows; the office index was asked
    // for the UNC form. Each folder was checked once.
    const int checks = access_checks;
    const auto same = m->search_everywhere({}, mount + "/Projects/1234 - Tower", {});
    ASSERT_TRUE(same);
    EXPECT_EQ(paths_of(*same), (std::vector<QString>{mount + "/Projects/1234 - Tower/plan-a.dwg"}));
    EXPECT_EQ(office.last_find, QStringLiteral("\\\\srv\\p\\Projects\\1234 - Tower"));
    EXPECT_EQ(access_checks, checks);
    EXPECT_EQ(office_status_text(m->office()->state(), 2),
              "Office index · 3 files · walked just now");
}

TEST_F(OfficeManagerTest, AServerThatStopsAnsweringLeavesThisComputerAnswering)
{
    auto m = manager();
    m->set_office_index("postgresql://idx/corvane");
    m->start();
    ASSERT_TRUE(m->wait_idle(30000));
    m->office()->retry_after = std::chrono::milliseconds(0);
    ASSERT_EQ(m->search_everywhere({}, {}, QStringLiteral("plan"))->size(), 3u);

    office.down = true;
    const auto rows = m->search_everywhere({}, {}, QStringLiteral("plan"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(paths_of(*rows), (std::vector<QString>{local + "/4321/plan-home.dwg"}));
    EXPECT_EQ(office_status_text(m->office()->refresh_state(), 2),
              "Office index not reachable — searching this computer");
    // Said once in the log, not at every search.
    m->search_everywhere({}, {}, QStringLiteral("plan"));
    EXPECT_EQ(read_file(LOG_FILE()).count("office index search error"), 1);

    office.down = false;
    EXPECT_EQ(m->search_everywhere({}, {}, QStringLiteral("plan"))->size(), 3u);
    EXPECT_EQ(m->office()->state().reach, OfficeReach::Reachable);

    // A refresh while the server is down keeps the covered root off this computer: the
    // office index is still known to cover it.
    office.down = true;
    ASSERT_TRUE(m->refresh());
    ASSERT_TRUE(m->wait_idle(30000));
    EXPECT_TRUE(m->search_combined({}, {}, QStringLiteral("plan-a")).empty());
}

TEST_F(OfficeManagerTest, DownFromTheStartOrSwitchedOffEveryRootIsWalkedHere)
{
    office.down = true;
    auto m = manager();
    m->set_office_index("postgresql://idx/corvane");
    m->start();
    ASSERT_TRUE(m->wait_idle(30000));
    EXPECT_EQ(m->status().files, 2);
    EXPECT_EQ(m->search_everywhere({}, {}, QStringLiteral("plan"))->size(), 2u);

    office.down = false;
    m->set_office_index(QString());
    EXPECT_FALSE(m->office());
    EXPECT_EQ(m->search_everywhere({}, {}, QStringLiteral("plan"))->size(), 2u);
    EXPECT_EQ(office.connects, 0);
}

// The real check of a folder, as a user who may not list one of two folders: run as nobody
// when the suite runs as root (root may list everything), else with the folder's mode 000.
TEST(OfficeClientAccess, ARowInAFolderTheUserCannotListIsNotShown)
{
    const QString probe = QStringLiteral(CORVANE_ACCESS_PROBE);
    char tmpl[] = "/tmp/corvane-access-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const QString share = QString::fromLatin1(tmpl);
    touch(share + "/open/a.dwg");
    touch(share + "/closed/b.dwg");
    ASSERT_EQ(chmod(tmpl, 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(share + "/open").constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(share + "/closed").constData(), 0700), 0);

    QProcess p;
    QStringList args{share};
    QString prog = probe;
    if (geteuid() == 0) {
        args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", probe, share};
        prog = "setpriv";
    } else {
        ASSERT_EQ(chmod(QFile::encodeName(share + "/closed").constData(), 0), 0);
    }
    p.start(prog, args);
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    chmod(QFile::encodeName(share + "/closed").constData(), 0700);
    QDir(share).removeRecursively();
    EXPECT_EQ(p.exitCode(), 0) << s(QString::fromUtf8(p.readAllStandardError()));
    EXPECT_EQ(out, share + "/open/a.dwg\n");
}
