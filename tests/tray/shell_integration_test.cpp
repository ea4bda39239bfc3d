#include "common/test_env.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "platform/desktop.h"
#include "tray/desktop_files.h"
#include "tray/shell_integration.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <map>

using namespace corvane;
using namespace corvane::test;

namespace {

// Every file under `root` with its bytes and modification time.
std::map<QString, std::pair<QByteArray, qint64>> snapshot(const QString &root)
{
    std::map<QString, std::pair<QByteArray, qint64>> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out[p] = {read_file(p), QFileInfo(p).lastModified().toMSecsSinceEpoch()};
    }
    return out;
}

// Runs a program; its exit code, or -1 when it could not start. Output in `out`.
int run(const QString &program, const QStringList &args, QString *out = nullptr,
        const QString &cwd = QString())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(ShellMerges, GtkBookmarksKeepTheUsersLines)
{
    const QString folder = "/home/u/CorvaneByMereholt";
    const QByteArray user = "file:///home/u/Docs Docs\nsftp://srv/x Remote"; // no final newline
    ASSERT_FALSE(has_gtk_bookmark(user, folder));
    const QByteArray merged = add_gtk_bookmark(user, folder, "Corvane");
    EXPECT_EQ(merged, user + "\nfile:///home/u/CorvaneByMereholt Corvane\n");
    EXPECT_TRUE(has_gtk_bookmark(merged, folder));
    // The user's own bookmark of the folder, spelt differently, counts as ours.
    EXPECT_TRUE(has_gtk_bookmark("file:///home/u/CorvaneByMereholt/ Quick\n", folder));
    EXPECT_EQ(add_gtk_bookmark("", "/a b/Ünï", "Corvane"), "file:///a%20b/%C3%9Cn%C3%AF Corvane\n");
}

TEST(ShellMerges, KdePlacesAreInsertedBeforeTheEnd)
{
    TempAppEnv env;
    const QString folder = "/home/u/CorvaneByMereholt";
    const QByteArray user = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
                            "<xbel xmlns:bookmark=\"x\">\n <bookmark href=\"file:///data\">\n"
                            "  <title>Data</title>\n </bookmark>\n</xbel>\n";
    const auto merged = add_kde_place(user, folder, "Corvane", "corvane");
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged->startsWith(user.left(user.indexOf("</xbel>"))));
    EXPECT_TRUE(merged->endsWith(" </bookmark>\n</xbel>\n"));
    EXPECT_TRUE(has_kde_place(*merged, folder));
    EXPECT_FALSE(has_kde_place(user, folder));
    EXPECT_FALSE(add_kde_place("not xml at all", folder, "Corvane", "corvane"));

    // A first list also has KDE's own places, which KDE adds only to an empty list.
    const auto fresh = add_kde_place("", folder, "Corvane", "corvane");
    ASSERT_TRUE(fresh);
    for (const char *href : {"remote:/", "file:///\"", "trash:/", "CorvaneByMereholt"})
        EXPECT_TRUE(fresh->contains(href)) << href;
    EXPECT_EQ(fresh->count("<bookmark "), 5);
}

TEST(ShellMerges, ThunarActionsByUniqueId)
{
    const QByteArray user = "<?xml version=\"1.0\"?>\n<actions>\n<action>\n\t<name>Mine</name>\n"
                            "\t<unique-id>123-1</unique-id>\n</action>\n</actions>\n";
    const QString ours = "<action>\n\t<unique-id>corvane-pin</unique-id>\n\t<command>a</command>\n"
                         "</action>";
    const auto added = put_uca_action(user, "corvane-pin", ours);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, user.left(user.indexOf("</actions>")) + ours.toUtf8() + "\n</actions>\n");
    EXPECT_FALSE(put_uca_action(*added, "corvane-pin", ours)); // already as it should be
    // A changed command replaces our element only.
    QString moved = ours;
    moved.replace("<command>a</command>", "<command>b</command>");
    const auto replaced = put_uca_action(*added, "corvane-pin", moved);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->contains("<command>b</command>"));
    EXPECT_FALSE(replaced->contains("<command>a</command>"));
    EXPECT_TRUE(replaced->contains("<unique-id>123-1</unique-id>"));
    EXPECT_FALSE(put_uca_action("<nothing/>", "corvane-pin", ours));
}

TEST(ShellMerges, MimeDefaultsAndDirectoryIcons)
{
    struct Case {
        QByteArray before;
        QByteArray after; // empty: the user has a default already
    };
    const Case cases[] = {
        {"", "[Default Applications]\napplication/x-ms-shortcut=h.desktop;\n"},
        {"[Default Applications]\ntext/plain=ed.desktop;\n\n[Added Associations]\nx/y=z;\n",
         "[Default Applications]\ntext/plain=ed.desktop;\napplication/x-ms-shortcut=h.desktop;\n"
         "\n[Added Associations]\nx/y=z;\n"},
        {"[Added Associations]\napplication/x-ms-shortcut=z;",
         "[Added Associations]\napplication/x-ms-shortcut=z;\n\n[Default Applications]\n"
         "application/x-ms-shortcut=h.desktop;\n"},
        {"[Default Applications]\napplication/x-ms-shortcut=wine.desktop;\n", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(has_mime_default(c.before, LNK_MIME_TYPE), c.after.isEmpty()) << c.before.data();
        if (!c.after.isEmpty()) {
            EXPECT_EQ(add_mime_default(c.before, LNK_MIME_TYPE, "h.desktop"), c.after);
        }
    }
    EXPECT_EQ(add_directory_icon("", "corvane"), QByteArray("[Desktop Entry]\nIcon=corvane\n"));
    EXPECT_EQ(add_directory_icon("[Dolphin]\nViewMode=1\n", "corvane"),
              QByteArray("[Dolphin]\nViewMode=1\n\n[Desktop Entry]\nIcon=corvane\n"));
    EXPECT_FALSE(add_directory_icon("[Desktop Entry]\nIcon=folder-red\n", "corvane"));
}

TEST(DesktopFiles, ExecArgumentsSurviveQuoting)
{
    EXPECT_EQ(desktop_exec_arg("/usr/bin/corvane"), "/usr/bin/corvane");
    EXPECT_EQ(desktop_exec_arg("/opt/my apps/corvane"), "\"/opt/my apps/corvane\"");
    // Inside quotes " ` $ \ take a backslash, which the key file doubles; % is doubled.
    EXPECT_EQ(desktop_exec_arg("/a\"b$c\\d/100%"), "\"/a\\\\\"b\\\\$c\\\\\\\\d/100%%\"");
    // The shell and GLib read back exactly what went in.
    const QString nasty = "/tmp/it's a \"test\" $(x) `y` 100%/corvane";
    QString out;
    ASSERT_EQ(run("sh", {"-c", "printf %s " + shell_quote(nasty)}, &out), 0);
    EXPECT_EQ(out, nasty);
}

class ShellIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(CORVANE_DIR());
        QDir().mkpath(APPDATA_DIR());
        set_corvane_executable(corvane_exe());
        // The system's data folders of a machine without Corvane installed, even where a
        // package of it is.
        saved_data_dirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(system("")));
    }
    void TearDown() override
    {
        set_corvane_executable(QString());
        qputenv("XDG_DATA_DIRS", saved_data_dirs);
    }
    QString config(const QString &rel) const { return env.home() + "/.config/" + rel; }
    QString data(const QString &rel) const { return env.home() + "/.local/share/" + rel; }
    QString system(const QString &rel) const { return env.root() + "/usr/share/" + rel; }
    TempAppEnv env;
    QByteArray saved_data_dirs;
};

TEST_F(ShellIntegration, FirstStartAddsOneEntryEachAndASecondChangesNothing)
{
    const QByteArray bookmarks = "file:///srv/Docs Docs\nsmb://nas/jobs Jobs"; // no final newline
    write_file(config("gtk-3.0/bookmarks"), bookmarks);
    const QByteArray places = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
                              "<xbel>\n <bookmark href=\"file:///data\">\n  <title>Data</title>\n"
                              " </bookmark>\n</xbel>\n";
    write_file(data("user-places.xbel"), places);
    const QByteArray uca = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
                           "\t<name>Mine</name>\n\t<unique-id>1-1</unique-id>\n"
                           "\t<command>true %f</command>\n</action>\n</actions>\n";
    write_file(config("Thunar/uca.xml"), uca);

    apply_shell_integration();

    // Exactly one bookmark line and one place more; the user's bytes untouched.
    const QByteArray gtk = read_file(config("gtk-3.0/bookmarks"));
    EXPECT_EQ(gtk,
              bookmarks + "\nfile://" + QUrl::toPercentEncoding(CORVANE_DIR(), "/") + " Corvane\n");
    const QByteArray xbel = read_file(data("user-places.xbel"));
    EXPECT_EQ(xbel.count("<bookmark "), 2);
    EXPECT_TRUE(xbel.startsWith(places.left(places.indexOf("</xbel>"))));
    const QByteArray thunar = read_file(config("Thunar/uca.xml"));
    EXPECT_TRUE(thunar.startsWith(uca.left(uca.indexOf("</actions>"))));
    EXPECT_EQ(thunar.count("<action>"), 6); // the user's and our five
    for (const QString &xml :
         {data("user-places.xbel"), config("Thunar/uca.xml"), data("mime/packages/corvane.xml")})
        EXPECT_EQ(run("xmllint", {"--noout", xml}), 0) << xml.toStdString();

    // Desktop entries are valid, and name this executable.
    const QString entries[] = {
        data("applications/corvane.desktop"), data("applications/corvane-open-lnk.desktop"),
        config("autostart/corvane.desktop"), data("Thunar/sendto/corvane-clipboard.desktop")};
    for (const QString &entry : entries) {
        QString out;
        EXPECT_EQ(run("desktop-file-validate", {entry}, &out), 0) << out.toStdString();
        EXPECT_TRUE(read_file(entry).contains(corvane_exe().toUtf8())) << entry.toStdString();
    }
    EXPECT_EQ(read_file(config("mimeapps.list")),
              "[Default Applications]\napplication/x-ms-shortcut=corvane-open-lnk.desktop;\n");
    EXPECT_EQ(read_file(CORVANE_DIR() + "/.directory"), "[Desktop Entry]\nIcon=corvane\n");
    EXPECT_TRUE(QFileInfo::exists(data("icons/hicolor/256x256/apps/corvane.png")));
    EXPECT_TRUE(QFileInfo::exists(data("icons/hicolor/48x48/places/corvane-folder.png")));
    EXPECT_TRUE(QFileInfo::exists(data("icons/hicolor/48x48/mimetypes/corvane-shortcut.png")));

    // Scripts parse and may run; KIO runs a service menu of the user's only when executable.
    const QString script = data("nautilus/scripts/Corvane/Pin to Corvane");
    EXPECT_EQ(run("sh", {"-n", script}), 0);
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    EXPECT_TRUE(QFileInfo(config("caja/scripts/Corvane/Re-Name")).isExecutable());
    EXPECT_TRUE(QFileInfo(data("kio/servicemenus/corvane-pin.desktop")).isExecutable());
    for (const char *nemo : {"pin", "pin-here", "rename", "newproject", "send", "clipboard"})
        EXPECT_TRUE(
            QFileInfo::exists(data(QString("nemo/actions/corvane-%1.nemo_action").arg(nemo))));
    EXPECT_TRUE(read_file(LOG_FILE()).contains("Pinned Corvane to navigation pane"));
    EXPECT_TRUE(read_file(LOG_FILE()).contains("Registered context menu (per-user)"));
    EXPECT_FALSE(read_file(LOG_FILE()).contains(" error: "));

    // The mime database is built in the background; then .lnk files are ours by name and
    // by their header alone.
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(data("mime/mime.cache")); }, 20000));
    QThread::msleep(200);
    const QString no_name = env.root() + "/shortcut";
    ASSERT_TRUE(QFile::copy(
        QStringLiteral(CORVANE_TEST_DATA "/lnk/set-a/local.directory.seven.lnk"), no_name));
    write_file(env.root() + "/team.corvanepins", "{\"pins\": []}");
    for (const auto &[file, type] :
         {std::pair{no_name, LNK_MIME_TYPE},
          std::pair{env.root() + "/team.corvanepins", PINSET_MIME_TYPE}}) {
        QString out;
        run("gio", {"info", "-a", "standard::content-type", file}, &out);
        EXPECT_TRUE(out.contains(QString("standard::content-type: ") + type)) << out.toStdString();
    }
    // A shortcut that stays one shows the folder with the arrow, not a blank page.
    QString icon;
    run("gio", {"info", "-a", "standard::icon", no_name}, &icon);
    EXPECT_TRUE(icon.contains("standard::icon: corvane-shortcut,")) << icon.toStdString();

    // A second start with nothing to change writes no byte.
    const auto before = snapshot(env.home());
    QThread::msleep(20);
    apply_shell_integration();
    QThread::msleep(200); // a database update would have started by now
    auto after = snapshot(env.home());
    after.erase(LOG_FILE());
    auto expected = before;
    expected.erase(LOG_FILE());
    EXPECT_EQ(after, expected);
}

TEST_F(ShellIntegration, WhatTheUserRemovedOrDisabledStaysSo)
{
    apply_shell_integration();
    const QString bookmarks = config("gtk-3.0/bookmarks");
    const QString nemo = data("nemo/actions/corvane-send.nemo_action");
    const QString autostart = config("autostart/corvane.desktop");
    ASSERT_TRUE(QFileInfo::exists(nemo));
    // The user drops our bookmark, one action and a Thunar action, and disables autostart.
    write_file(bookmarks, "file:///srv/Docs Docs\n");
    QFile::remove(nemo);
    QByteArray uca = read_file(config("Thunar/uca.xml"));
    const qsizetype at = uca.indexOf("<unique-id>corvane-rename</unique-id>");
    const qsizetype begin = uca.lastIndexOf("<action>", at);
    uca.remove(begin, uca.indexOf("</action>", at) + 10 - begin);
    write_file(config("Thunar/uca.xml"), uca);
    QByteArray disabled = read_file(autostart) + "Hidden=true\n";
    write_file(autostart, disabled);

    // Meanwhile the program moved: our own files follow it.
    const QString moved = env.make_dir("opt/corvane") + "/corvane";
    write_file(moved);
    set_corvane_executable(moved);
    apply_shell_integration();

    EXPECT_EQ(read_file(bookmarks), "file:///srv/Docs Docs\n");
    EXPECT_FALSE(QFileInfo::exists(nemo));
    EXPECT_EQ(read_file(config("Thunar/uca.xml")).count("corvane-rename"), 0);
    EXPECT_EQ(read_file(autostart), disabled);
    EXPECT_TRUE(read_file(data("applications/corvane.desktop")).contains("Exec=" + moved.toUtf8()));
    EXPECT_TRUE(read_file(data("nemo/actions/corvane-pin.nemo_action")).contains(moved.toUtf8()));
    EXPECT_TRUE(read_file(config("Thunar/uca.xml")).contains(moved.toUtf8() + "&apos; --pin") ||
                read_file(config("Thunar/uca.xml")).contains(moved.toUtf8() + "' --pin"));
}

TEST_F(ShellIntegration, TheUsersOwnDefaultHandlerWins)
{
    write_file(config("mimeapps.list"),
               "[Default Applications]\napplication/x-ms-shortcut=wine-lnk.desktop;\n");
    register_lnk_handler();
    EXPECT_EQ(read_file(config("mimeapps.list")),
              "[Default Applications]\napplication/x-ms-shortcut=wine-lnk.desktop;\n");
    EXPECT_TRUE(QFileInfo::exists(data("applications/corvane-open-lnk.desktop")));
}

// An installed package holds the launcher, the handler and the file types for every user:
// a copy per user would hide them and outlive the package.
TEST_F(ShellIntegration, AnInstalledCopyIsNotCopiedPerUser)
{
    apply_shell_integration();
    const QString ours[] = {"applications/corvane.desktop", "applications/corvane-open-lnk.desktop",
                            "mime/packages/corvane.xml"};
    for (const QString &rel : ours)
        ASSERT_TRUE(QFileInfo::exists(data(rel))) << rel.toStdString();
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(data("mime/mime.cache")); }, 20000));
    // The user's own file of the same kind is theirs.
    write_file(data("applications/mine.desktop"), "[Desktop Entry]\n");

    for (const QString &rel : ours)
        write_file(system(rel), "installed");
    apply_shell_integration();

    for (const QString &rel : ours)
        EXPECT_FALSE(QFileInfo::exists(data(rel))) << rel.toStdString();
    EXPECT_TRUE(QFileInfo::exists(data("applications/mine.desktop")));
    // The user's file-type database forgets the package it no longer holds.
    ASSERT_TRUE(
        wait_until([&] { return !read_file(data("mime/globs2")).contains("corvanepins"); }, 20000));
    EXPECT_FALSE(read_file(LOG_FILE()).contains(" error: ")) << read_file(LOG_FILE()).data();
    // The handler is still the default for .lnk, through the installed entry.
    EXPECT_TRUE(read_file(config("mimeapps.list")).contains("=corvane-open-lnk.desktop;"));

    // Removed with the package: the next start puts the copies per user back.
    for (const QString &rel : ours)
        QFile::remove(system(rel));
    apply_shell_integration();
    for (const QString &rel : ours)
        EXPECT_TRUE(QFileInfo::exists(data(rel))) << rel.toStdString();
}

TEST_F(ShellIntegration, FailuresAreLoggedAndTheOtherStepsGoOn)
{
    // A places list that is no XBEL, and a folder where mimeapps.list should be.
    write_file(data("user-places.xbel"), "garbage");
    QDir().mkpath(config("mimeapps.list"));
    apply_shell_integration();
    const QByteArray logged = read_file(LOG_FILE());
    EXPECT_TRUE(logged.contains("pin_to_navigation_pane error: ")) << logged.data();
    EXPECT_TRUE(logged.contains("register_lnk_handler error: ")) << logged.data();
    EXPECT_EQ(read_file(data("user-places.xbel")), "garbage");
    EXPECT_TRUE(read_file(config("gtk-3.0/bookmarks")).contains(" Corvane\n"));
    EXPECT_TRUE(logged.contains("Registered context menu (per-user)"));
    EXPECT_TRUE(QFileInfo::exists(data("applications/corvane.desktop")));
}

// The scripts of the Scripts menu, run as Nautilus and Caja run them: the selected names as
// arguments, relative to the open folder, which is the working folder.
TEST_F(ShellIntegration, ScriptsPassEachItemToTheTool)
{
    const QString record = env.root() + "/calls";
    const QString fake = env.root() + "/bin/fake corvane";
    write_file(fake, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + record.toUtf8() + "'\necho >> '" +
                         record.toUtf8() + "'\n");
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set_corvane_executable(fake);
    register_context_menu();
    register_send_to();
    const QString scripts = data("nautilus/scripts/Corvane/");
    const QString here = env.make_dir("work/Job's \"A\"");
    QDir().mkpath(here + "/Sub $x");
    write_file(here + "/plan 1.pdf");
    write_file(here + "/plan 2.pdf");

    struct Case {
        QString script;
        QStringList args;
        QString calls;
    };
    const Case cases[] = {
        {"Pin to Corvane", {"Sub $x", "plan 1.pdf"}, "--pin|" + here + "/Sub $x|\n"},
        {"Pin to Corvane", {}, "--pin|" + here + "|\n"}, // the open folder's background
        {"Re-Name", {"plan 1.pdf", "Sub $x"}, "--duplicate|" + here + "/plan 1.pdf|\n"},
        {"Send to Corvane Clipboard",
         {"plan 1.pdf", here + "/plan 2.pdf", "Sub $x"},
         "--send-to-clipboard|" + here + "/plan 1.pdf|" + here + "/plan 2.pdf|\n"},
        {"Send to Corvane Clipboard", {"Sub $x"}, ""},
    };
    for (const Case &c : cases) {
        QFile::remove(record);
        EXPECT_EQ(run(scripts + c.script, c.args, nullptr, here), 0) << c.script.toStdString();
        EXPECT_EQ(QString::fromUtf8(read_file(record)), c.calls) << c.script.toStdString();
    }
}

} // namespace
