/*
 * Tests write_help_page. It reads a template, replaces every __VERSION__ and __HELP_URL__, and
 * writes help.html into the given folder by way of help.html.tmp. On success it returns the page's
 * path; on failure it returns an empty string and sets the error. The first test checks the
 * shipped template: escaping, heading and footer text, eleven cards in a fixed order, and no
 * outside resources. The others check that a rewrite leaves only help.html behind and that a
 * failed write, or a missing template, keeps the page already there.
 */
#include "common/test_env.h"
#include "core/locations.h"
#include "panel/help_page.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString URL = QStringLiteral("https://example.org/corvane/help?from=5.0&x=1");

TEST(HelpPage, FilledFromTheShippedTemplate)
{
    TempAppEnv env;
    QString error;
    const QString page = write_help_page(APPDATA_DIR(), HELP_TEMPLATE_PATH(),
                                         QString::fromLatin1(CORVANE_VERSION), URL, &error);
    ASSERT_FALSE(page.isEmpty()) << error.toStdString();
    EXPECT_EQ(page, APPDATA_DIR() + "/help.html");
    const QString html = QString::fromUtf8(read_file(page));

    EXPECT_FALSE(html.contains("__VERSION__"));
    EXPECT_FALSE(html.contains("__HELP_URL__"));
    // These expectations assume CORVANE_VERSION is 5.0, the same version the URL carries.
    EXPECT_TRUE(html.contains("Help &amp; How-to &middot; v5.0"));   // the heading
    EXPECT_TRUE(html.contains("Corvane by Mereholt &middot; v5.0")); // the footer
    EXPECT_EQ(html.count("https://example.org/corvane/help?from=5.0&amp;x=1"), 1);
    EXPECT_TRUE(html.contains("<title>Corvane by Mereholt - Help</title>"));
    EXPECT_TRUE(html.contains("name=\"viewport\""));

    // Eleven cards in their order, each with its own drawing.
    const QStringList headings = {"The panel",
                                  "Pins &amp; Folder Tree",
                                  "Search",
                                  "New Project",
                                  "Save Email Attachments",
                                  "Tile Windows",
                                  "Corvane Drop",
                                  "Share pins",
                                  "Eye Rest (20-20-20)",
                                  "Re-View",
                                  "Re-Name"};
    EXPECT_EQ(html.count("<section class=\"card\">"), headings.size());
    EXPECT_EQ(html.count("<svg viewBox=\"0 0 64 64\""), headings.size());
    // Each heading is searched from the previous match's position. EXPECT_GT fails if a heading is
    // missing (-1) or comes earlier. std::max keeps the start from falling back to -1 after a
    // miss, so later headings are still checked.
    qsizetype at = 0;
    for (const QString &h : headings) {
        const qsizetype next = html.indexOf("<h2>" + h + "</h2>", at);
        EXPECT_GT(next, at) << h.toStdString();
        at = std::max(at, next);
    }
    // Works offline: nothing is fetched; the one outside address is the guide's link.
    EXPECT_FALSE(html.contains(QRegularExpression("(src|@import|url\\()\\s*=?\\s*[\"']?https?:")));
    EXPECT_FALSE(html.contains("<link"));
    EXPECT_FALSE(html.contains("<script"));
    // Exactly one absolute link: the online guide's address.
    EXPECT_EQ(html.count(QRegularExpression("href=\"https?:")), 1);
    // What this build does not do is not promised.
    EXPECT_FALSE(html.contains("dashboard", Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains("Outlook"));
    EXPECT_FALSE(html.contains("Explorer"));
}

TEST(HelpPage, RewrittenEachTimeWithNothingLeftBeside)
{
    TempAppEnv env;
    const QString tmpl = env.root() + "/t.html";
    write_file(tmpl, "<p>v__VERSION__ __HELP_URL__ __VERSION__</p>");
    QString error;
    ASSERT_FALSE(write_help_page(APPDATA_DIR(), tmpl, "5.0", "u", &error).isEmpty());
    ASSERT_FALSE(write_help_page(APPDATA_DIR(), tmpl, "5.1", "u", &error).isEmpty());
    EXPECT_EQ(read_file(APPDATA_DIR() + "/help.html"), "<p>v5.1 u 5.1</p>");
    // Listing help* with directories and hidden files included shows that no temporary or backup
    // file remains after two writes.
    EXPECT_EQ(QDir(APPDATA_DIR()).entryList({"help*"}, QDir::Files | QDir::Dirs | QDir::Hidden),
              QStringList{"help.html"});
}

TEST(HelpPage, AFailedWriteKeepsTheOlderPage)
{
    TempAppEnv env;
    const QString tmpl = env.root() + "/t.html";
    write_file(tmpl, "v__VERSION__");
    QString error;
    ASSERT_FALSE(write_help_page(APPDATA_DIR(), tmpl, "5.0", "u", &error).isEmpty());

    // Something in the way of the temporary file.
    QDir().mkpath(APPDATA_DIR() + "/help.html.tmp/in-the-way");
    EXPECT_TRUE(write_help_page(APPDATA_DIR(), tmpl, "5.1", "u", &error).isEmpty());
    EXPECT_TRUE(error.contains("help.html.tmp")) << error.toStdString();
    EXPECT_EQ(read_file(APPDATA_DIR() + "/help.html"), "v5.0");

    error.clear();
    // A missing template fails the same way. The error names the template and the earlier page
    // survives.
    EXPECT_TRUE(
        write_help_page(APPDATA_DIR(), env.root() + "/missing.html", "5.1", "u", &error).isEmpty());
    EXPECT_TRUE(error.contains("missing.html")) << error.toStdString();
    EXPECT_EQ(read_file(APPDATA_DIR() + "/help.html"), "v5.0");
}

} // namespace
