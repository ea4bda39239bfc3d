/*
 * Tests the shortcut planner and the send-to-clipboard copier directly, without starting the
 * process. The fixture writes shell links and small executable scripts under the temporary
 * environment. The first test runs a table of shortcuts through plan_open_lnk while counting
 * file-manager lookups. It then checks, through a launch hook, that opening a program reveals it
 * instead of running it. The second test copies a mix of files, a folder and a missing path, then
 * copies one file again to check that a taken name gets a numbered one.
 */
#include "common/test_env.h"
#include "core/locations.h"
#include "platform/lnk.h"
#include "platform/opener.h"
#include "tray/shell_tools.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

class ShellTools : public ::testing::Test {
protected:
    // Writes a shell link under links/ with the given target, arguments and working folder, fails
    // the test if it cannot be written, and returns the link's path.
    QString link_to(const QString &name, const QString &target, const QString &arguments = {},
                    const QString &working_dir = {})
    {
        ShellLink link;
        link.target = target;
        link.arguments = arguments;
        link.working_dir = working_dir;
        const QString path = env.root() + "/links/" + name;
        QDir().mkpath(env.root() + "/links");
        EXPECT_TRUE(write_shell_link(path, link)) << name.toStdString();
        return path;
    }
    // Makes an owner-executable shell script at rel under the root, so the planner sees a real
    // program there.
    QString program(const QString &rel)
    {
        const QString path = env.root() + "/" + rel;
        write_file(path, "#!/bin/sh\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    TempAppEnv env;
};

TEST_F(ShellTools, AShortcutOpensItsTargetAndRunsOnlyOurPasteTool)
{
    const QString self = program("bin/corvane");
    const QString fm = program("bin/thunar");
    const QString folder = env.make_dir("work/Job A");
    // Counts calls to the file-manager lookup, checked against the table below.
    int asked = 0;
    const auto file_manager = [&] {
        ++asked;
        return fm;
    };
    struct Case {
        const char *what;
        QString lnk;
        LnkPlan::Kind kind;
        QString target;
    };
    // Only a link to self with exactly "--paste" plans as PasteTool; extra arguments, another
    // switch or another program fall back to Open. A link to the file manager plans to open its
    // working folder, or home when it has none.
    const Case cases[] = {
        {"folder", link_to("a.lnk", folder), LnkPlan::Open, folder},
        {"share", link_to("b.lnk", "\\\\srv\\jobs\\1234"), LnkPlan::Open, "\\\\srv\\jobs\\1234"},
        {"paste", link_to("c.lnk", self, "--paste"), LnkPlan::PasteTool, self},
        {"paste plus", link_to("d.lnk", self, "--paste --pin /x"), LnkPlan::Open, self},
        {"other tool", link_to("e.lnk", self, "--received"), LnkPlan::Open, self},
        {"shell", link_to("f.lnk", "/bin/sh", "--paste"), LnkPlan::Open, "/bin/sh"},
        {"file manager", link_to("g.lnk", fm, "", folder), LnkPlan::FileManager, folder},
        {"file manager, no folder", link_to("h.lnk", fm), LnkPlan::FileManager, env.home()},
        {"no target", link_to("i.lnk", ""), LnkPlan::NoTarget, ""},
    };
    for (const Case &c : cases) {
        const LnkPlan plan = plan_open_lnk(c.lnk, self, file_manager);
        EXPECT_EQ(plan.kind, c.kind) << c.what;
        EXPECT_EQ(plan.target, c.target) << c.what;
    }
    // Only shortcuts to programs need the file manager's name (which costs a lookup).
    EXPECT_EQ(asked, 5);

    // Both a file that is not a link and a path that does not exist plan as Unreadable.
    write_file(env.root() + "/links/bad.lnk", "not a shortcut at all");
    const LnkPlan bad = plan_open_lnk(env.root() + "/links/bad.lnk", self, file_manager);
    EXPECT_EQ(bad.kind, LnkPlan::Unreadable);
    EXPECT_FALSE(bad.problem.isEmpty());
    EXPECT_EQ(plan_open_lnk(env.root() + "/links/none.lnk", self, file_manager).kind,
              LnkPlan::Unreadable);

    // What the opener makes of a program: shown in the file manager, never started.
    std::vector<Launch> launches;
    // The hook records each launch and reports success, so nothing starts. It is cleared right
    // after the call so it does not outlive the vector it captures.
    set_launch_hook([&](const Launch &l) {
        launches.push_back(l);
        return true;
    });
    EXPECT_EQ(open_path("/bin/sh").action, OpenAction::Reveal);
    set_launch_hook(nullptr);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].how, "reveal");
}

TEST_F(ShellTools, SendToClipboardCopiesWholeFilesUnderFreeNames)
{
    const QString a = env.root() + "/src/plan.pdf";
    write_file(a, "%PDF one");
    const QString b = env.root() + "/src/notes";
    write_file(b, "no extension");
    const QString folder = env.make_dir("src/Sub");
    QDir(CLIPBOARD_DIR()).removeRecursively(); // recreated when missing

    // The two files are copied, the folder is only listed, and the missing path fails with its
    // path, ": " and a reason.
    const ClipboardCopy first = send_to_clipboard_folder({a, b, folder, env.root() + "/gone"});
    EXPECT_EQ(first.copied,
              QStringList({CLIPBOARD_DIR() + "/plan.pdf", CLIPBOARD_DIR() + "/notes"}));
    EXPECT_EQ(first.folders, QStringList({folder}));
    ASSERT_EQ(first.failed.size(), 1);
    EXPECT_TRUE(first.failed[0].startsWith(env.root() + "/gone: "));

    // Copying the changed plan.pdf again takes the next free name, plan_2.pdf, and keeps the first
    // copy. The listing shows that nothing else, not even a hidden file, was left behind.
    write_file(a, "%PDF two");
    const ClipboardCopy second = send_to_clipboard_folder({a});
    EXPECT_EQ(second.copied, QStringList({CLIPBOARD_DIR() + "/plan_2.pdf"}));
    EXPECT_EQ(read_file(CLIPBOARD_DIR() + "/plan.pdf"), "%PDF one");
    EXPECT_EQ(read_file(CLIPBOARD_DIR() + "/plan_2.pdf"), "%PDF two");
    EXPECT_EQ(QDir(CLIPBOARD_DIR()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"notes", "plan.pdf", "plan_2.pdf"}));
}

} // namespace
