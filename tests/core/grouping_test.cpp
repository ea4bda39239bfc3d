/*
 * Checks the mount-table parser and the path helpers built on it: drive labels, project names
 * under configured roots, grouping of pinned folders, and translation between UNC share paths,
 * mount points and mapped drive letters. Most cases build their Mount list from kMountTable with
 * parse_mount_table, or pass an empty list, and feed it to the function under test. The fixed
 * table is therefore the state that ties the labelling checks to the share-translation checks: a
 * change to one of its rows shifts expected results in several tests.
 */
#include "core/grouping.h"
#include "platform/shares.h"

#include "common/test_env.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Seven lines in the layout of the system mount table: source, mount point, type, options. The
// fifth escapes a space as \040. The cifs, smb3 and nfs4 rows are the shares that later cases
// resolve.
const QByteArray kMountTable = "/dev/vda1 / ext4 rw,relatime 0 0\n"
                               "proc /proc proc rw,nosuid 0 0\n"
                               "//srv/share /mnt/z cifs rw,vers=3.1.1 0 0\n"
                               "//srv/share/sub /mnt/y smb3 rw 0 0\n"
                               "//SRV2/Projects /mnt/p\\040drive cifs rw 0 0\n"
                               "nas:/export/jobs /mnt/jobs nfs4 rw 0 0\n"
                               "tmpfs /tmp tmpfs rw 0 0\n";

TEST(Mounts, ParsesTheTableAndNamesShares)
{
    const std::vector<Mount> mounts = parse_mount_table(kMountTable);
    // All seven rows are kept, local and pseudo filesystems included. Telling shares apart is left
    // to mount_share_unc, which gives an empty string for /dev/vda1.
    ASSERT_EQ(mounts.size(), 7u);
    // The octal escape is undone, so the stored point holds a real space.
    EXPECT_EQ(mounts[4].mount_point, "/mnt/p drive");
    EXPECT_EQ(mount_share_unc(mounts[2]), "\\\\srv\\share");
    // An nfs source of the form server:/export/jobs becomes a UNC path, with the export path split
    // into backslash components.
    EXPECT_EQ(mount_share_unc(mounts[5]), "\\\\nas\\export\\jobs");
    EXPECT_EQ(mount_share_unc(mounts[0]), "");
    // Input whose lines do not split into fields yields no Mount at all rather than a partial one.
    EXPECT_TRUE(parse_mount_table("garbage\n\n \x01\x02").empty());
}

TEST(Grouping, DriveLabels)
{
    const std::vector<Mount> mounts = parse_mount_table(kMountTable);
    // Order of precedence shown by these cases: a cloud-sync folder name wins even over a drive
    // letter or a UNC host, and matches inside a longer name and with or without its space. Next,
    // UNC paths and paths at or under a share's mount point read as Network. A drive letter is
    // shown upper-cased with its colon. Anything else is Local, and /mnt/zz shows that a mount
    // point matches only as a whole component.
    const std::pair<const char *, const char *> cases[] = {
        {"P:\\Dropbox notes", "Dropbox"},
        {"\\\\srv\\OneDrive\\x", "OneDrive"},
        {"C:\\Users\\me\\SharePoint\\Site", "SharePoint"},
        {"C:\\Users\\me\\Google Drive\\a", "Google Drive"},
        {"/home/me/GoogleDrive/a", "Google Drive"},
        {"\\\\srv\\share\\Jobs", "Network"},
        {"p:\\Projects", "P:"},
        {"D:\\", "D:"},
        {"/mnt/z/Jobs", "Network"},
        {"/mnt/p drive", "Network"},
        {"/mnt/zz", "Local"},
        {"/home/me/work", "Local"},
        {"relative\\thing", "Local"},
    };
    for (const auto &[path, label] : cases)
        EXPECT_EQ(get_drive_label(path, mounts), label) << path;
}

TEST(Grouping, ProjectIsTheFolderDirectlyInsideTheFirstMatchingRoot)
{
    const std::vector<Mount> none;
    using R = std::pair<QString, std::optional<QString>>;
    // Roots match case-insensitively and by whole component: P:\ProjectsX is not under
    // P:\Projects. A path equal to the root, or under no root, has no project but still gets its
    // drive label.
    const QStringList roots{"P:\\Projects", "P:\\Archive"};
    EXPECT_EQ(get_project_name("p:\\projects\\1234 - Tower\\Drawings", roots, none),
              R("P:", QString("1234 - Tower")));
    EXPECT_EQ(get_project_name("P:\\Projects", roots, none), R("P:", std::nullopt));
    EXPECT_EQ(get_project_name("Q:\\Projects\\1", roots, none), R("Q:", std::nullopt));
    EXPECT_EQ(get_project_name("P:\\Other\\1", roots, none), R("P:", std::nullopt));
    EXPECT_EQ(get_project_name("P:\\ProjectsX\\1", roots, none), R("P:", std::nullopt));
    // Only the first component below the root is the project, however deep the path goes.
    EXPECT_EQ(get_project_name("P:\\Archive\\Old\\x\\y", roots, none), R("P:", QString("Old")));
    // The first root wins even when a later, deeper root matches too.
    EXPECT_EQ(get_project_name("P:\\Projects\\1234 - Tower\\Sub\\x",
                               {"P:\\Projects", "P:\\Projects\\1234 - Tower"}, none),
              R("P:", QString("1234 - Tower")));
    // A drive root as project root, and a native one.
    EXPECT_EQ(get_project_name("D:\\Job7\\a", {"D:\\"}, none), R("D:", QString("Job7")));
    // For native paths too, a trailing separator on the root and a difference in case are ignored.
    // The label still comes from the drive-label rules, so a /srv path with no mount is Local.
    EXPECT_EQ(get_project_name("/srv/projects/1234/dwg", {"/srv/Projects/"}, none),
              R("Local", QString("1234")));
    // UNC roots compare case-insensitively on server, share and folder.
    EXPECT_EQ(get_project_name("\\\\srv\\share\\Jobs\\J1\\x", {"\\\\SRV\\share\\jobs"}, none),
              R("Network", QString("J1")));
}

TEST(Grouping, GroupsKeepFirstSeenOrder)
{
    // Five folders with P:\X as the only root. Groups come out in the order their label first
    // appears (C:, P:, Network). Within P:, project 1 precedes the rootless P:\Y because P:\X\1
    // was seen first.
    const auto groups =
        group_folders({"C:\\A", "P:\\X\\1", "C:\\B", "P:\\Y", "\\\\srv\\s\\Y"}, {"P:\\X"}, {});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].label, "C:");
    ASSERT_EQ(groups[0].projects.size(), 1u);
    // Folders outside every root share one entry whose project is nullopt, keeping their input
    // order.
    EXPECT_EQ(groups[0].projects[0].project, std::nullopt);
    EXPECT_EQ(groups[0].projects[0].folders, QStringList({"C:\\A", "C:\\B"}));
    EXPECT_EQ(groups[1].label, "P:");
    ASSERT_EQ(groups[1].projects.size(), 2u);
    EXPECT_EQ(groups[1].projects[0].project, QString("1"));
    EXPECT_EQ(groups[1].projects[0].folders, QStringList({"P:\\X\\1"}));
    EXPECT_EQ(groups[1].projects[1].project, std::nullopt);
    EXPECT_EQ(groups[1].projects[1].folders, QStringList({"P:\\Y"}));
    // The same share pinned by letter and by UNC falls under two labels.
    EXPECT_EQ(groups[2].label, "Network");
}

TEST(SharePaths, TranslateBetweenUncAndMountPoint)
{
    // Only share rows become entries, keyed by UNC. //srv/share/sub is an entry of its own,
    // separate from //srv/share, so lookups must prefer the longer prefix.
    const ShareMap shares = share_map_from_mounts(parse_mount_table(kMountTable));
    // Server case is ignored. \\srv\share\sub\x maps to /mnt/y/x, not /mnt/z/sub/x, because the
    // most specific share is chosen.
    EXPECT_EQ(resolve_to_mapped_drive("\\\\SRV\\share\\sub\\x", shares), "/mnt/y/x");
    EXPECT_EQ(resolve_to_mapped_drive("\\\\srv\\share", shares), "/mnt/z");
    EXPECT_EQ(resolve_to_mapped_drive("\\\\srv\\share\\", shares), "/mnt/z");
    // sharex is not under share, since matching is by whole component. A path with no matching
    // share comes back unchanged, as do drive paths and the empty string.
    EXPECT_EQ(resolve_to_mapped_drive("\\\\srv\\sharex\\a", shares), "\\\\srv\\sharex\\a");
    EXPECT_EQ(resolve_to_mapped_drive("\\\\srv2\\projects\\J1", shares), "/mnt/p drive/J1");
    EXPECT_EQ(resolve_to_mapped_drive("C:\\x", shares), "C:\\x");
    EXPECT_EQ(resolve_to_mapped_drive("", shares), "");

    // In the reverse direction a trailing slash is dropped, and the UNC keeps the case stored in
    // the mount table, so /mnt/p drive gives \\SRV2\Projects.
    EXPECT_EQ(resolve_to_unc("/mnt/y/x/", shares), "\\\\srv\\share\\sub\\x");
    EXPECT_EQ(resolve_to_unc("/mnt/p drive/J1", shares), "\\\\SRV2\\Projects\\J1");
    EXPECT_EQ(resolve_to_unc("/mnt/jobs", shares), "\\\\nas\\export\\jobs");
    EXPECT_EQ(resolve_to_unc("/home/me/x", shares), "/home/me/x");
    EXPECT_EQ(resolve_to_unc("D:\\Local", shares), "D:\\Local");
    // Dot-dot components are resolved and the trailing separator is dropped even when the input is
    // already UNC.
    EXPECT_EQ(resolve_to_unc("\\\\srv\\share\\a\\..\\b\\", shares), "\\\\srv\\share\\b");

    // Mapped drive letters (the form a Windows share map has) translate both ways too.
    const ShareMap letters{{"\\\\srv\\share", "Z:"}, {"\\\\srv\\share\\sub", "Y:"}};
    // With a map to drive letters, the letter takes the place of a mount point and the remainder
    // is joined with backslashes. The longer share again wins, so \\srv\share\sub\x maps to Y:\x.
    EXPECT_EQ(resolve_to_mapped_drive("\\\\SRV\\share\\sub\\x", letters), "Y:\\x");
    EXPECT_EQ(resolve_to_mapped_drive("\\\\srv\\share", letters), "Z:");
    // The letter matches case-insensitively: z: finds the entry stored as Z:.
    EXPECT_EQ(resolve_to_unc("z:\\Jobs\\1", letters), "\\\\srv\\share\\Jobs\\1");
}

TEST(SharePaths, AddressesOfSharesInUncForm)
{
    // Accepted forms: UNC, smb URLs (with percent-escapes, user and port, or the single-slash
    // form), and the gvfs smb-share mount folder with or without a path below it. A URL without a
    // share, other gvfs schemes, local mount paths and drive letters all give an empty string.
    const std::pair<const char *, const char *> cases[] = {
        {"\\\\srv\\share\\Jobs", "\\\\srv\\share\\Jobs"},
        {"smb://nas/projects/Tower%20A", "\\\\nas\\projects\\Tower A"},
        {"smb://me@nas:445/projects/", "\\\\nas\\projects"},
        {"smb:/nas/projects/Tower", "\\\\nas\\projects\\Tower"}, // a normalised smb://
        {"smb://nas", ""},                                       // no share
        {"/run/user/1000/gvfs/smb-share:server=nas,share=projects/Tower/A",
         "\\\\nas\\projects\\Tower\\A"},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=projects", "\\\\nas\\projects"},
        {"/run/user/1000/gvfs/sftp:host=nas/x", ""},
        {"/mnt/p/Jobs", ""},
        {"P:\\Jobs", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(share_address_unc(in), QString(out)) << in;
}

} // namespace
