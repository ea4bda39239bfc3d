/*
 * Table tests for the path helpers, then for the link and removal helpers in fs. Inputs are
 * literal strings, so the path style comes from the text and not the host, and results are
 * compared exactly. The cases pin edge behaviour: ".." at a root stays at the root, a leading ".."
 * in a relative path is kept, trailing separators go except at a root, and an empty path stays
 * empty.
 */
#include "platform/paths.h"

#include "common/test_env.h"
#include "platform/fs.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

struct NormCase {
    const char *in;
    const char *out;
};

TEST(Paths, NormalisesWindowsAndPosixForms)
{
    // "a/../../b" gives "../b": the first ".." cancels "a" and the second, with nothing left, is
    // kept. "C:foo\\..\\bar" stays drive-relative, and a third leading backslash collapses into
    // the UNC prefix.
    const NormCase cases[] = {
        {"C:/Work//Site/./A/", "C:\\Work\\Site\\A"},
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"C:\\..", "C:\\"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"c:\\work\\", "c:\\work"},
        {"C:", "C:"},
        {"C:foo\\..\\bar", "C:bar"},
        {"P:\\Projects\\1234 - Tower\\Drawings\\..\\.", "P:\\Projects\\1234 - Tower"},
        {"\\\\srv\\share\\Jobs\\", "\\\\srv\\share\\Jobs"},
        {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv\\share\\", "\\\\srv\\share"},
        {"\\\\srv/share//sub\\\\x", "\\\\srv\\share\\sub\\x"},
        {"\\\\\\srv\\share", "\\\\srv\\share"},
        {"/home//u/./a/../b/", "/home/u/b"},
        {"/..", "/"},
        {"/", "/"},
        {"//x//y", "/x/y"},
        {"a/../../b", "../b"},
        // Already normal, and forms a quick test for that must not take for normal.
        {"/home/u/b", "/home/u/b"},
        {"a/b", "a/b"},
        {"/a/.hidden/..b/b..", "/a/.hidden/..b/b.."},
        {"/a/.", "/a"},
        {"./a", "a"},
        {"../a", "../a"},
        {"/a/b/", "/a/b"},
        {".", "."},
        {"..", ".."},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalize_path(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Paths, StyleFollowsTheStringNotTheHost)
{
    EXPECT_EQ(path_style("C:\\x"), PathStyle::Windows);
    EXPECT_EQ(path_style("p:"), PathStyle::Windows);
    EXPECT_EQ(path_style("\\\\srv\\share"), PathStyle::Windows);
    EXPECT_EQ(path_style("/mnt/p"), PathStyle::Posix);
    // A digit before the colon is no drive letter, so the string is taken as POSIX.
    EXPECT_EQ(path_style("1:\\x"), PathStyle::Posix);
    // Windows normal form applies forward slashes to a UNC path written with them.
    EXPECT_EQ(normalize_windows_path("//srv/share/x/"), "\\\\srv\\share\\x");
}

TEST(Paths, IdentityIgnoresCase)
{
    EXPECT_TRUE(same_path("C:\\Work", "c:/work/"));
    EXPECT_TRUE(same_path("\\\\SRV\\Share\\Jobs", "\\\\srv\\share\\jobs\\"));
    EXPECT_TRUE(same_path("/Home/U", "/home/u/"));
    EXPECT_FALSE(same_path("C:\\Work", "D:\\Work"));
    // The key lowercases non-ASCII letters too, so "Ä" becomes "ä".
    EXPECT_EQ(path_key("C:\\Äpfel\\X"), "c:\\äpfel\\x");
}

TEST(Paths, DriveLastComponentParentAndJoin)
{
    struct Case {
        const char *path, *drive, *last, *parent;
    };
    // A root is its own parent and has an empty last component; a UNC path's drive is server and
    // share, and POSIX paths have none.
    const Case cases[] = {
        {"P:\\Projects\\1234", "P:", "1234", "P:\\Projects"},
        {"P:\\Projects", "P:", "Projects", "P:\\"},
        {"D:\\", "D:", "", "D:\\"},
        {"\\\\srv\\share\\Jobs", "\\\\srv\\share", "Jobs", "\\\\srv\\share"},
        {"\\\\srv\\share", "\\\\srv\\share", "", "\\\\srv\\share"},
        {"/mnt/p/x/", "", "x", "/mnt/p"},
        {"/a", "", "a", "/"},
        {"/", "", "", "/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(drive_part(c.path), QString::fromUtf8(c.drive)) << c.path;
        EXPECT_EQ(last_component(c.path), QString::fromUtf8(c.last)) << c.path;
        EXPECT_EQ(parent_path(c.path), QString::fromUtf8(c.parent)) << c.path;
    }
    EXPECT_EQ(join_path("C:\\", "x"), "C:\\x");
    // The joined result is normalised, so "A\\..\\B" collapses to "B".
    EXPECT_EQ(join_path("P:\\Projects\\", "A\\..\\B"), "P:\\Projects\\B");
    EXPECT_EQ(join_path("\\\\srv\\share", "x"), "\\\\srv\\share\\x");
    EXPECT_EQ(join_path("/mnt", "p"), "/mnt/p");
    EXPECT_EQ(join_path("/", "p"), "/p");
    EXPECT_TRUE(is_absolute_path("C:\\x"));
    EXPECT_TRUE(is_absolute_path("\\\\srv\\share"));
    // A drive letter without a backslash is drive-relative, so not absolute.
    EXPECT_FALSE(is_absolute_path("C:x"));
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("x/y"));
}

TEST(Paths, SplitsExtensionBeforeTheLastDot)
{
    // A leading dot belongs to the stem, so ".profile" and "..x" have no extension, while ".a.b"
    // splits at its last dot.
    const std::pair<const char *, std::pair<const char *, const char *>> cases[] = {
        {"Plan.pdf", {"Plan", ".pdf"}}, {"a.b.c", {"a.b", ".c"}}, {".profile", {".profile", ""}},
        {"..x", {"..x", ""}},           {".a.b", {".a", ".b"}},   {"noext", {"noext", ""}},
        {"P01.02", {"P01", ".02"}},
    };
    for (const auto &[in, want] : cases) {
        const NameParts p = split_extension(in);
        EXPECT_EQ(p.stem, QString::fromUtf8(want.first)) << in;
        EXPECT_EQ(p.extension, QString::fromUtf8(want.second)) << in;
    }
}

// A link replaces a link; a file or folder of that name is never replaced, and removing a
// link never touches what it names.
TEST(Fs, LinksReplaceOnlyLinks)
{
    corvane::test::TempAppEnv env;
    const QString a = env.make_dir("a"), b = env.make_dir("b");
    corvane::test::write_file(a + "/keep.txt", "keep");
    const QString link = env.root() + "/link";
    ASSERT_TRUE(put_symlink(link, a));
    EXPECT_EQ(read_symlink(link), a);
    ASSERT_TRUE(put_symlink(link, b));
    EXPECT_EQ(read_symlink(link), b);
    // A real folder reads as no link.
    EXPECT_FALSE(read_symlink(a)); // a folder is no link

    corvane::test::write_file(env.root() + "/file", "mine");
    QString error;
    // An ordinary file of that name is refused with an error saying it is not a link, and its
    // contents stay.
    EXPECT_FALSE(put_symlink(env.root() + "/file", a, &error));
    EXPECT_TRUE(error.contains("is not a link")) << error.toStdString();
    EXPECT_EQ(corvane::test::read_file(env.root() + "/file"), "mine");
    // A real folder is refused the same way and stays a folder.
    EXPECT_FALSE(put_symlink(b, a));
    EXPECT_TRUE(QFileInfo(b).isDir() && !QFileInfo(b).isSymLink());
    // No temporary link left behind by the refusals.
    EXPECT_EQ(QDir(env.root())
                  .entryList(QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                  .filter(".cvlink-"),
              QStringList());

    ASSERT_TRUE(put_symlink(link, a));
    // Removing the link leaves its target folder and contents as they were.
    EXPECT_TRUE(remove_entry(link));
    EXPECT_FALSE(entry_exists(link));
    EXPECT_EQ(corvane::test::read_file(a + "/keep.txt"), "keep");
    // remove_entry refuses a real folder and leaves it in place.
    EXPECT_FALSE(remove_entry(a)); // a folder is refused
    EXPECT_TRUE(QFileInfo(a).isDir());
}

} // namespace
