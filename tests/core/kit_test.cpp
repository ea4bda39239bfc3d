// The shared window kit's logic: name cleaner, safe create, background jobs, opener,
// reachability (with a share that hangs).

#include "common/hang_mount.h"
#include "common/test_env.h"
#include "core/name_clean.h"
#include "core/reachability.h"
#include "core/safe_create.h"
#include "core/worker.h"
#include "platform/mounts.h"
#include "platform/opener.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// The application is created once per test binary and never deleted, because Qt allows one per
// process. argc and argv are static because QCoreApplication keeps references to them for its
// whole life.
void ensure_app()
{
    static int argc = 1;
    static char name[] = "kit_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Pumps events in slices of at most 10 ms until done() holds or ms milliseconds have passed. It
// returns nothing, so callers check their condition again afterwards. Calls queued from background
// threads run only inside this loop.
void spin_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(NameCleaner, WindowsRulesHereToo)
{
    const QString long_name = QString(250, QChar('a')) + ".pdf";
    // Each character is one code point but two UTF-16 units, so cutting by QString length could
    // split a surrogate pair or miss the byte limit.
    const QString emoji_name = QString::fromUtf8("🏗").repeated(60) + ".dwg"; // 4 bytes each
    // The empty input, separator-only and dot-only names, and reserved device names with or
    // without an extension all clean to the empty name, which counts as changed. ../../.bashrc
    // loses only its slashes.
    struct Case {
        QString in;
        QString out; // empty: refused
        bool changed;
    } cases[] = {
        {"Plan A.pdf", "Plan A.pdf", false},
        {"../../.bashrc", ".....bashrc", true}, // stays one name inside its folder
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij", true},
        {"  name with blanks . . ", "name with blanks", true},
        {"tab\tand\nnewline\x7f", "tabandnewline", true},
        {"", "", true},
        {".", "", true},
        {"..", "", true},
        {"///", "", true},
        {"CON", "", true},
        {"con.txt", "", true},
        {"LPT9.doc", "", true},
        {"COM0.txt", "COM0.txt", false}, // only COM1 to COM9 are devices
        {"Console.txt", "Console.txt", false},
    };
    for (const Case &c : cases) {
        const CleanedName got = clean_file_name(c.in);
        EXPECT_EQ(got.name, c.out) << c.in.toStdString();
        EXPECT_EQ(got.changed(), c.changed) << c.in.toStdString();
    }
    // Long names are cut on a character boundary and keep their extension.
    const CleanedName cut = clean_file_name(long_name);
    // The ASCII name is cut to exactly the byte limit, and .pdf survives the cut.
    EXPECT_EQ(cut.name.toUtf8().size(), MAX_NAME_BYTES);
    EXPECT_TRUE(cut.name.endsWith(".pdf"));
    const CleanedName emoji = clean_file_name(emoji_name);
    // With four-byte characters the result may fall a few bytes short of the limit, because a
    // character is never split.
    EXPECT_LE(emoji.name.toUtf8().size(), MAX_NAME_BYTES);
    EXPECT_TRUE(emoji.name.endsWith(".dwg"));
    EXPECT_FALSE(emoji.name.contains(QChar(QChar::ReplacementCharacter)));
    // An unchanged UTF-8 round trip shows that no lone half of a surrogate pair was left at the
    // cut.
    EXPECT_EQ(emoji.name.toUtf8(), QString::fromUtf8(emoji.name.toUtf8()).toUtf8());
    // When cleaning refuses the input, clean_file_name_or returns the fallback name instead of an
    // empty one.
    EXPECT_EQ(clean_file_name_or("CON", "attachment"), "attachment");
}

TEST(SafeCreate, NeverOverwritesAndLeavesNoTemporaryFile)
{
    TempAppEnv env;
    const QString dir = env.make_dir("out");
    const QString dest = dir + "/Plan.pdf";

    Created first = safe_create_file(dest, QByteArray("one"));
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(first.path, dest);
    Created second = safe_create_file(dest, QByteArray("two"));
    // A taken name is never replaced: the new file gets _2 before the extension, and
    // took_other_name reports the switch.
    EXPECT_EQ(second.path, dir + "/Plan_2.pdf");
    EXPECT_TRUE(took_other_name(second, dest));
    EXPECT_EQ(read_file(dest), "one");

    // Another writer takes the name while ours is being written: ours moves on, theirs stays.
    Created raced = safe_create_file(dir + "/Race.txt", [&](QFile &out, QString *) {
        // This runs while ours is still being written under a temporary name. When ours is placed,
        // the final name is taken, so ours moves on to _2 and the other writer's file keeps its
        // content.
        write_file(dir + "/Race.txt", "theirs");
        return out.write("ours") == 4;
    });
    EXPECT_EQ(raced.path, dir + "/Race_2.txt");
    EXPECT_EQ(read_file(dir + "/Race.txt"), "theirs");
    EXPECT_EQ(read_file(dir + "/Race_2.txt"), "ours");

    // A failed write leaves nothing behind.
    Created failed = safe_create_file(dir + "/Broken.txt", [](QFile &, QString *error) {
        *error = "disk full";
        return false;
    });
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error, "disk full");
    // The listing includes hidden entries, so a dot-named temporary would be caught too. The
    // callback's error text is passed through unchanged.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(".cvmpart"), QStringList());
    EXPECT_FALSE(QFileInfo::exists(dir + "/Broken.txt"));

    // Eight writers at once: eight files, each whole.
    std::vector<std::thread> writers;
    // Eight threads race for the same name, each with 100000 bytes of its own letter and .tmp as
    // the temporary suffix. Each must end under a distinct name starting with Same.
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            safe_create_file(dir + "/Same.txt", QByteArray(100000, char('a' + i)), ".tmp");
        });
    for (auto &t : writers)
        t.join();
    const QStringList same = QDir(dir).entryList({"Same*"}, QDir::Files);
    EXPECT_EQ(same.size(), 8);
    for (const QString &name : same) {
        const QByteArray bytes = read_file(dir + "/" + name);
        EXPECT_EQ(bytes.size(), 100000);
        // Every byte equals the first, so no file mixes two writers' data.
        EXPECT_EQ(bytes.count(bytes.at(0)), 100000) << name.toStdString();
    }
}

TEST(SafeCreate, CopyKeepsTimesAndModeButNoSetId)
{
    TempAppEnv env;
    const QString src = env.root() + "/src.bin";
    const QDateTime when = QDateTime::fromString("2021-03-04T05:06:07", Qt::ISODate);
    // 3 << 20 is 3 MiB, three times the point where the cancel below stops the copy.
    write_file(src, QByteArray(3 << 20, 'x'), when);
    ::chmod(QFile::encodeName(src).constData(), 04751);

    const QString dir = env.make_dir("copies");
    Created copy = safe_copy_file(src, dir + "/copy.bin", ".partial");
    ASSERT_TRUE(copy.ok()) << copy.error.toStdString();
    EXPECT_EQ(read_file(copy.path), read_file(src));
    EXPECT_EQ(QFileInfo(copy.path).lastModified(), QFileInfo(src).lastModified());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(copy.path).constData(), &st), 0);
    // chmod 04751 gave the source the setuid bit. The copy keeps the 0751 permission bits but
    // drops that bit.
    EXPECT_EQ(st.st_mode & 07777, 0751u);

    // Cancelled part-way: nothing under either name.
    CopyOptions cancel;
    // Returning false cancels. The copy goes on while fewer than 1 MiB (1 << 20 bytes) are done,
    // so it stops a third of the way through.
    cancel.progress = [](qint64 done, qint64) {
        return done < (1 << 20);
    };
    Created cancelled = safe_copy_file(src, dir + "/cancelled.bin", ".partial", cancel);
    EXPECT_FALSE(cancelled.ok());
    // Neither cancelled.bin nor its .partial temporary is left; only the earlier copy remains.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList({"copy.bin"}));

    // A folder is placed whole, and never over another.
    const QString temp = env.make_dir(".Job.cvmpart");
    write_file(temp + "/inside.txt", "x");
    env.make_dir("Job");
    // An existing folder at the destination makes placing fail, rather than merge into it or pick
    // another name.
    EXPECT_FALSE(place_no_replace(temp, env.root() + "/Job", false).ok());
    // Placed under a free name, the folder arrives with its contents.
    const Created moved = place_no_replace(temp, env.root() + "/Job 2", false);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(read_file(moved.path + "/inside.txt"), "x");
}

TEST(Worker, NewestRequestWinsAndStaleResultsAreDropped)
{
    ensure_app();
    QObject context;
    LatestJob job;
    std::vector<int> delivered;
    std::atomic<bool> first_running{false};
    std::atomic<bool> first_saw_cancel{false};
    // work(i) builds a job that returns i. Job 1 checks its token every 2 ms for up to 1000 rounds
    // (about 2 s), so in practice it runs until a newer start cancels it.
    auto work = [&](int i) {
        return [i, &first_running, &first_saw_cancel](const JobToken &token) {
            if (i == 1) {
                first_running = true;
                // Runs until a newer request supersedes it.
                for (int k = 0; k < 1000 && !token.cancelled(); ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                first_saw_cancel = token.cancelled();
            }
            return i;
        };
    };
    job.start<int>(&context, work(1), [&](int v) { delivered.push_back(v); });
    // Waiting for job 1 to be running makes the cancellation one seen by a running job, not one
    // skipped in a queue.
    spin_until([&] { return first_running.load(); }, 2000);
    job.start<int>(&context, work(2), [&](int v) { delivered.push_back(v); });
    // Job 2 is superseded by job 3 as soon as it is started. Only the newest start's result may be
    // delivered, and job 1's returned value must be dropped too.
    job.start<int>(&context, work(3), [&](int v) { delivered.push_back(v); });
    spin_until([&] { return !delivered.empty() && first_saw_cancel; }, 5000);
    // 200 more milliseconds let any stale result arrive, so the check below would catch it.
    spin_until([] { return false; }, 200);
    EXPECT_EQ(delivered, std::vector<int>{3});
    EXPECT_TRUE(first_saw_cancel);

    // A context that is gone gets nothing.
    bool called = false;
    {
        // gone is destroyed before the event loop runs again. The finished result then has no
        // receiver, and the callback is never called.
        QObject gone;
        run_then<int>(
            &gone, [] { return 1; }, [&](int) { called = true; });
    }
    spin_until([] { return false; }, 200);
    EXPECT_FALSE(called);
}

// Calls posted from a worker run on the GUI thread in the order they were posted, and the
// wait before the exit sees a job that is still running.
TEST(Worker, PostedCallsKeepTheirOrderAndTheExitWaitsForRunningJobs)
{
    ensure_app();
    QObject context;
    std::vector<int> order;
    bool all_on_gui_thread = true;
    QThread *gui = QThread::currentThread();
    // One background job posts 200 calls. They must run in posting order on the thread that owns
    // context, here the GUI thread.
    run_in_background([&context, &order, &all_on_gui_thread, gui] {
        for (int i = 0; i < 200; ++i)
            post_to(&context, [i, &order, &all_on_gui_thread, gui] {
                order.push_back(i);
                all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == gui;
            });
    });
    spin_until([&] { return order.size() == 200; }, 10000);
    ASSERT_EQ(order.size(), 200u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(all_on_gui_thread);

    // A call that waits in a nested loop (a modal dialog) still gets the results it waits for.
    bool inner_ran = false;
    bool outer_done = false;
    // A posted call runs its own QEventLoop, as a modal dialog would, and waits there for a call
    // posted by a second background job. The 5 s timer only bounds the wait; inner_ran proves that
    // posted calls reach the nested loop too.
    run_in_background([&] {
        post_to(&context, [&] {
            QEventLoop loop;
            run_in_background([&] {
                post_to(&context, [&] {
                    inner_ran = true;
                    loop.quit();
                });
            });
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
            outer_done = true;
        });
    });
    spin_until([&] { return outer_done; }, 10000);
    EXPECT_TRUE(inner_ran);

    // A job blocked on the condition variable keeps the pool busy, so wait_background_idle(100)
    // must report false. It reports true once the job is released.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    run_in_background([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
    });
    EXPECT_FALSE(wait_background_idle(100));
    {
        std::lock_guard lock(mutex);
        // release is set under the mutex, so the waiting predicate cannot check it between its
        // test and its sleep and miss the notify.
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(wait_background_idle(5000));
}

TEST(Opener, OpensFoldersAndDocumentsButOnlyRevealsWhatWouldRun)
{
    TempAppEnv env;
    std::vector<Launch> launched;
    // The hook records each launch instead of starting anything, and returning true reports
    // success.
    set_launch_hook([&](const Launch &l) {
        launched.push_back(l);
        return true;
    });
    const QString dir = env.make_dir("Job");
    write_file(dir + "/Plan.pdf", "%PDF-1.4");
    write_file(dir + "/setup.sh", "#!/bin/sh\necho hi\n");
    write_file(dir + "/Launcher.desktop", "[Desktop Entry]\nExec=sh\n");
    write_file(dir + "/tool", "#!/bin/sh\n");
    write_file(dir + "/Scan.pdf", "%PDF-1.4"); // a share mounted with every file executable
    ::chmod(QFile::encodeName(dir + "/tool").constData(), 0755);
    ::chmod(QFile::encodeName(dir + "/Scan.pdf").constData(), 0755);
    // A real executable. This binary, the scripts, the .desktop file and the 0755 tool must only
    // be revealed, while Scan.pdf, executable too, still opens as a document, so the choice does
    // not rest on the execute bit alone.
    QFile::copy("/bin/true", dir + "/program");

    struct Case {
        QString path;
        OpenAction action;
        QString how;
    } cases[] = {
        {dir, OpenAction::OpenFolder, "folder"},
        {dir + "/Plan.pdf", OpenAction::OpenDocument, "document"},
        {dir + "/Scan.pdf", OpenAction::OpenDocument, "document"},
        {dir + "/setup.sh", OpenAction::Reveal, "reveal"},
        {dir + "/Launcher.desktop", OpenAction::Reveal, "reveal"},
        {dir + "/tool", OpenAction::Reveal, "reveal"},
        {dir + "/program", OpenAction::Reveal, "reveal"},
        {"\\\\srv\\projects\\Job 1", OpenAction::OpenUrl, "url"},
    };
    // Each path must cause exactly one launch, and its how names the action taken.
    for (const Case &c : cases) {
        launched.clear();
        const OpenOutcome got = open_path(c.path);
        EXPECT_TRUE(got.ok()) << c.path.toStdString() << got.error.toStdString();
        EXPECT_EQ(got.action, c.action) << c.path.toStdString();
        ASSERT_EQ(launched.size(), 1u) << c.path.toStdString();
        EXPECT_EQ(launched[0].how, c.how) << c.path.toStdString();
    }
    // A UNC path is opened as an smb URL, with the space percent-encoded.
    EXPECT_EQ(open_path("\\\\srv\\projects\\Job 1").target, "smb://srv/projects/Job%201");

    launched.clear();
    // A missing file and an absent drive letter both fail without any launch; the drive's error
    // names its letter.
    const OpenOutcome missing = open_path(dir + "/gone.pdf");
    EXPECT_FALSE(missing.ok());
    const OpenOutcome drive = open_path("K:\\Jobs\\1234");
    EXPECT_EQ(drive.action, OpenAction::Unavailable);
    EXPECT_TRUE(drive.error.contains("K:")) << drive.error.toStdString();
    EXPECT_TRUE(launched.empty());
    set_launch_hook(nullptr);
}

// A document of a type nothing opens is not handed to the desktop's opener, which would fail
// without a word: the outcome says so, with the type's name for the message.
TEST(Opener, ADocumentNoApplicationOpensIsSaidNotStarted)
{
    TempAppEnv env;
    std::vector<Launch> launched;
    set_launch_hook([&](const Launch &l) {
        launched.push_back(l);
        return true;
    });
    QStringList asked;
    // Only text/plain is said to have an application. main.c still opens after its own type,
    // text/x-csrc, is asked about, so types that a type derives from are checked as well.
    set_application_hook([&](const QString &type) {
        asked << type;
        return type == "text/plain";
    });
    const QString dir = env.make_dir("Job");
    write_file(dir + "/notes.txt", "plain");
    write_file(dir + "/main.c", "int main() {}\n"); // a C source is plain text too
    write_file(dir + "/Plan.pdf", "%PDF-1.4");
    EXPECT_TRUE(open_path(dir + "/notes.txt").ok());
    EXPECT_TRUE(open_path(dir + "/main.c").ok());
    EXPECT_TRUE(asked.contains("text/x-csrc"));
    const OpenOutcome none = open_path(dir + "/Plan.pdf");
    EXPECT_EQ(none.action, OpenAction::NoApplication);
    EXPECT_EQ(none.target, dir + "/Plan.pdf");
    // type carries the readable description, while error names the MIME type itself.
    EXPECT_EQ(none.type, "PDF document");
    EXPECT_EQ(none.error, "no application opened " + dir +
                              "/Plan.pdf (application/pdf): no application for the type");
    // Only the two files that could open were launched; the PDF never reached the launch hook.
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[1].target, dir + "/main.c");
    set_application_hook(nullptr);
    set_launch_hook(nullptr);
}

// Without hooks the desktop's own opener is asked and its answer watched: a refusal is said;
// an opener still running has started the program.
TEST(Opener, TheDesktopsOpenerIsAskedAndItsAnswerWatched)
{
    TempAppEnv env;
    const QString bin = env.make_dir("bin");
    const QString asked = env.root() + "/asked";
    // A script named xdg-open, first on PATH, logs each argument, exits 3 for .pdf files, keeps
    // running 2 s for .dwg files and exits 0 otherwise.
    write_file(bin + "/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + asked.toUtf8() +
                                      "'\ncase \"$1\" in *.pdf) exit 3 ;; *.dwg) exec sleep 2 ;; "
                                      "esac\nexit 0\n");
    ASSERT_EQ(::chmod(QFile::encodeName(bin + "/xdg-open").constData(), 0755), 0);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);
    // With the opener watched for 300 ms, an exit inside that time with a nonzero code is a
    // refusal, and a process still alive after it counts as started.
    set_opener_watch_ms(300);
    const QString dir = env.make_dir("Job");
    for (const char *name : {"Plan.pdf", "notes.txt", "Model.dwg"})
        write_file(dir + "/" + name, name == QLatin1String("Plan.pdf") ? "%PDF-1.4" : "x");

    const OpenOutcome none = open_path(dir + "/Plan.pdf");
    EXPECT_EQ(none.action, OpenAction::NoApplication);
    EXPECT_EQ(none.type, "PDF document");
    EXPECT_EQ(none.error, "no application opened " + dir +
                              "/Plan.pdf (application/pdf): xdg-open ended with exit code 3");
    EXPECT_TRUE(open_path(dir + "/notes.txt").ok());
    QElapsedTimer clock;
    clock.start();
    const OpenOutcome running = open_path(dir + "/Model.dwg");
    EXPECT_TRUE(running.ok()) << running.error.toStdString();
    EXPECT_EQ(running.action, OpenAction::OpenDocument);
    EXPECT_LT(clock.elapsed(), 1500); // the watch, not the program's life
    // All three files were handed to the opener, in the order asked.
    EXPECT_EQ(read_file(asked),
              (dir + "/Plan.pdf\n" + dir + "/notes.txt\n" + dir + "/Model.dwg\n").toUtf8());
    // PATH and the watch time are restored so that later tests use the real opener.
    qputenv("PATH", path);
    set_opener_watch_ms(OPENER_WATCH_MS);
}

// What is not there, and what is on a share that is not connected here, are told apart.
TEST(Reachability, AnswersAtOnceForLocalFoldersAndNeverForMissingShares)
{
    ensure_app();
    TempAppEnv env;
    QObject context;
    // The system mounts a share on mnt/p, but nothing is mounted there now: only the empty
    // folder of the local disk.
    const QString mount_point = env.make_dir("mnt/p");
    // The fstab lists //filer/projects at mount_point. Nothing is mounted there in the live table,
    // so the empty folder and anything beneath it read as NotConnected rather than Reachable or
    // Missing.
    write_file(env.root() + "/fstab", "# a comment\n//filer/projects " + mount_point.toUtf8() +
                                          " cifs credentials=/etc/x 0 0\n"
                                          "UUID=1234 / ext4 defaults 0 1\n");
    ReachabilityOptions options;
    options.fstab_path = env.root() + "/fstab";
    ReachabilityService service(options);
    // A desktop share mount whose share the desktop has let go.
    const QString gvfs = env.make_dir("run/user/1000/gvfs");
    std::map<QString, Reach> answers;
    const QString dir = env.make_dir("here");
    write_file(env.root() + "/file.txt");
    // A plain file probed as a Folder counts as Missing. A drive letter and an unknown UNC server
    // are NotConnected, without waiting on any network.
    const std::map<QString, Reach> expected = {
        {dir, Reach::Reachable},
        {env.root() + "/nothing", Reach::Missing},
        {env.root() + "/file.txt", Reach::Missing},
        {"\\\\nosuchserver\\share\\x", Reach::NotConnected},
        {"Q:\\x", Reach::NotConnected},
        {mount_point, Reach::NotConnected},
        {mount_point + "/Jobs/1234", Reach::NotConnected},
        {gvfs + "/smb-share:server=filer,share=projects/Jobs", Reach::NotConnected},
        {gvfs + "/plain/Jobs", Reach::Missing},
    };
    for (const auto &[p, reach] : expected)
        service.probe(p, ProbeKind::Folder, &context, [&, p = p](Reach r) { answers[p] = r; });
    // Answers come through the event loop, so it is spun until all nine have arrived.
    spin_until([&] { return answers.size() == expected.size(); }, 3000);
    for (const auto &[p, reach] : expected)
        EXPECT_EQ(int(answers[p]), int(reach)) << p.toStdString();
}

TEST(Reachability, AFolderOfTheMountTableIsNotConnectedOnlyWhileNothingIsMountedThere)
{
    const std::vector<Mount> fstab = parse_fstab("# /etc/fstab\n"
                                                 "UUID=1 / ext4 defaults 0 1\n"
                                                 "UUID=2 none swap sw 0 0\n"
                                                 "//filer/projects\t/mnt/p/ cifs noauto 0 0\n"
                                                 "filer:/export /mnt/p/nfs nfs defaults 0 0\n");
    // Comment lines are skipped, and the tab separator and the trailing slash in /mnt/p/ are
    // accepted, since /mnt/p is reported below.
    ASSERT_EQ(fstab.size(), 3u);
    const std::vector<Mount> nothing = parse_mount_table("/dev/sda1 / ext4 rw 0 0\n");
    const std::vector<Mount> p_mounted =
        parse_mount_table("/dev/sda1 / ext4 rw 0 0\n//filer/projects /mnt/p cifs rw 0 0\n");
    struct Row {
        const char *path;
        const std::vector<Mount> &live;
        const char *entry; // the mount point reported, or nothing
    };
    // With /mnt/p mounted, paths under it have no entry. /mnt/p/nfs has its own fstab line and is
    // still not mounted, so it is reported; the deepest matching point decides.
    const Row rows[] = {
        {"/mnt/p", nothing, "/mnt/p"},           {"/mnt/p/Jobs", nothing, "/mnt/p"},
        {"/mnt/p/nfs/x", nothing, "/mnt/p/nfs"}, // the longest entry
        {"/mnt/pq/Jobs", nothing, nullptr},      // only whole components
        {"/home/me", nothing, nullptr},          // "/" never counts
        {"/mnt/p/Jobs", p_mounted, nullptr},     {"/mnt/p/nfs/x", p_mounted, "/mnt/p/nfs"},
    };
    for (const Row &r : rows) {
        const std::optional<Mount> entry = unmounted_fstab_entry(r.path, fstab, r.live);
        EXPECT_EQ(entry ? entry->mount_point.toStdString() : std::string("(none)"),
                  r.entry ? r.entry : "(none)")
            << r.path;
    }
}

// A share whose server went away: every question is answered in time, at most a few
// threads wait on it, and the event loop never stalls.
TEST(Reachability, AHungShareNeverHoldsTheEventLoop)
{
    ensure_app();
    TempAppEnv env;
    // The folder's accesses hang. The test is skipped where such a mount cannot be made.
    HangMount mount(env.root() + "/hung");
    if (!mount.ok())
        GTEST_SKIP() << mount.error().toStdString();
    QObject context;
    ReachabilityOptions options;
    // At 400 ms per probe, 50 probes run one after another would take 20 s. Answering all of them
    // inside the 10 s bound shows they are not waited on serially.
    options.timeout_ms = 400;
    ReachabilityService service(options);

    int answered = 0;
    int not_responding = 0;
    for (int i = 0; i < 50; ++i)
        service.probe(mount.path() + QString("/Projects/Job %1").arg(i), ProbeKind::Folder,
                      &context, [&](Reach r) {
                          ++answered;
                          not_responding += r == Reach::NotResponding;
                      });
    // Meanwhile a local folder answers at once: another mount has its own probe.
    std::optional<Reach> local;
    service.probe(env.make_dir("local"), ProbeKind::Folder, &context, [&](Reach r) { local = r; });

    // Measures the longest gap between event-loop turns while it lives; no stall may reach 1500
    // ms.
    const LoopGapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    spin_until([&] { return answered == 50 && local; }, 15000);
    EXPECT_EQ(answered, 50);
    EXPECT_EQ(not_responding, 50);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(local, Reach::Reachable);
    // At most four threads may be held by the hung share, so probes to one mount share a few
    // threads instead of taking one each.
    EXPECT_LE(service.threads(), 4);
    EXPECT_LT(gaps.longest(), 1500);
}

} // namespace
