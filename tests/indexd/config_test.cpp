#include "indexd/indexd_config.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// The trailing slash on the first path is dropped, and the slash in "Archive/Old" becomes a
// backslash in the UNC form.
const char *kGood = R"(# the office's file server
[database]
connection = host=db.office.lan dbname=corvane user=corvane_indexd

[service]
name = fs01
server = FS01
rewalk_minutes = 20
content_workers = 3
pdf_text = no
watch = inotify

[root]
path = /srv/projects/
share = Projects

[root]
path = /srv/archive
share = Archive/Old
)";

} // namespace

TEST(IndexdConfig, ReadsEverySetting)
{
    // The host argument is not used here, because the text sets both name and server.
    const IndexdConfigResult r = parse_indexd_config(kGood, "host");
    ASSERT_TRUE(r.config) << r.error;
    const IndexdConfig &c = *r.config;
    EXPECT_EQ(c.connection, "host=db.office.lan dbname=corvane user=corvane_indexd");
    EXPECT_EQ(c.name, "fs01");
    EXPECT_EQ(c.rewalk_minutes, 20);
    EXPECT_EQ(c.content_workers, 3);
    EXPECT_EQ(c.watch, WatchMode::Inotify);
    EXPECT_FALSE(c.pdf_text);
    ASSERT_EQ(c.roots.size(), 2u);
    EXPECT_EQ(c.roots[0].path, "/srv/projects");
    // In C++ source this literal is \\FS01\Projects: two backslashes, the server, a backslash,
    // then the share.
    EXPECT_EQ(c.roots[0].unc, "\\\\FS01\\Projects");
    EXPECT_EQ(c.roots[1].unc, "\\\\FS01\\Archive\\Old");
}

TEST(IndexdConfig, DefaultsComeFromTheHost)
{
    // With no [service] section, both the name and the server in the UNC path come from "nas2".
    const IndexdConfigResult r =
        parse_indexd_config("[database]\nconnection = service=corvane\n[root]\npath=/srv/p\n"
                            "share=P\n",
                            "nas2");
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->name, "nas2");
    EXPECT_EQ(r.config->roots[0].unc, "\\\\nas2\\P");
    EXPECT_EQ(r.config->rewalk_minutes, INDEXD_REWALK_MINUTES);
    // Without a [service] section, content_workers is 0, watch is Auto and pdf_text is on.
    EXPECT_EQ(r.config->content_workers, 0);
    EXPECT_EQ(r.config->watch, WatchMode::Auto);
    EXPECT_TRUE(r.config->pdf_text);
}

TEST(IndexdConfig, RefusesWhatItCannotUse)
{
    const std::string db = "[database]\nconnection = dbname=corvane\n";
    const std::string root = "[root]\npath = /srv/p\nshare = P\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[database]\nconnection = dbname=c password=secret\n" + root,
         "line 2: the connection holds a password"},
        {"[database]\nconnection = dbname=c PassWord = 'a b'\n" + root,
         "line 2: the connection holds a password"},
        {"[database]\nconnection = postgresql://u:secret@db/c\n" + root,
         "line 2: the connection holds a password"},
        {"[database]\nconnection = postgresql://u@db/c?password=x\n" + root,
         "line 2: the connection holds a password"},
        {root, "line 0: no connection"},
        {db, "line 0: no [root] section"},
        {db + "[root]\npath = srv/p\nshare = P\n", "line 4: a root's path is absolute"},
        {db + "[root]\npath = /srv/p\n", "line 3: a [root] names both"},
        {db + "[root]\npath = /srv/p\nshare = \\\\P\n", "line 5: a root's share"},
        {db + root + "[root]\npath = /srv/p/sub\nshare = Q\n",
         "line 6: the root /srv/p/sub overlaps"},
        {db + root + "[root]\npath = /srv/q\nshare = p\n", "line 6: two roots are published as"},
        {db + root + "[service]\nwatch = sometimes\n", "line 7: watch is"},
        {db + root + "[service]\nrewalk_minutes = 0\n", "line 7: rewalk_minutes"},
        {db + root + "[service]\npdf_text = maybe\n", "line 7: pdf_text is yes or no"},
        {db + root + "[service]\nrewalk_minutes = 5m\n", "line 7: rewalk_minutes"},
        {db + root + "[service]\nserver = \\\\FS01\n", "line 7: server is a bare host name"},
        {db + root + "[service]\nnmae = x\n", "line 7: unknown key \"nmae\""},
        {db + root + "[roots]\n", "line 6: unknown section"},
        {"connection = x\n", "line 1: \"connection\" before any section"},
        {db + "just words\n", "line 3: expected"},
    };
    for (const auto &c : cases) {
        const IndexdConfigResult r = parse_indexd_config(c.text, "h");
        EXPECT_FALSE(r.config) << c.text;
        // rfind(c.error, 0) returns 0 only when the error begins with the expected text.
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error << "\nfor:\n" << c.text;
    }
}

TEST(IndexdConfig, PathsTurnIntoTheirUncFormAndBack)
{
    const std::vector<IndexdRoot> roots = {{"/srv/projects", "Projects", "\\\\FS01\\Projects"},
                                           {"/", "Root", "\\\\FS01\\Root"}};
    EXPECT_EQ(unc_for(roots[0], "/srv/projects/1234 - Tower/a.pdf"),
              "\\\\FS01\\Projects\\1234 - Tower\\a.pdf");
    EXPECT_EQ(unc_for(roots[0], "/srv/projects"), "\\\\FS01\\Projects");
    // "/srv/projects2" shares the root's text prefix but is not inside it, so it has no UNC form.
    EXPECT_EQ(unc_for(roots[0], "/srv/projects2/a"), "");
    // A root of "/" maps every absolute path, giving \\FS01\Root\etc\hosts.
    EXPECT_EQ(unc_for(roots[1], "/etc/hosts"), "\\\\FS01\\Root\\etc\\hosts");
    EXPECT_EQ(local_for(roots, "\\\\FS01\\Projects\\1234 - Tower\\a.pdf"),
              "/srv/projects/1234 - Tower/a.pdf");
    EXPECT_EQ(local_for(roots, "\\\\FS01\\Root\\etc\\hosts"), "/etc/hosts");
    EXPECT_EQ(local_for(roots, "\\\\FS01\\Projects2\\a"), "");
    // A path on a different server maps to no local path, even though its share name matches.
    EXPECT_EQ(local_for(roots, "\\\\FS02\\Projects\\a"), "");
}

TEST(IndexdConfig, TheLogNeverSeesAPassword)
{
    // Only the value is masked, and the key and the other settings are kept.
    EXPECT_EQ(connection_for_log("host=db password=s3cret user=u"), "host=db password=*** user=u");
    // A quoted value containing spaces is masked as a whole.
    EXPECT_EQ(connection_for_log("password='a b' host=db"), "password=*** host=db");
    // In URI form only the password between ':' and '@' is replaced.
    EXPECT_EQ(connection_for_log("postgresql://u:s3cret@db/c"), "postgresql://u:***@db/c");
    EXPECT_EQ(connection_for_log("host=db dbname=c"), "host=db dbname=c");
}
