/*
 * Checks how the Re-Name tool turns a RenameForm into a file name, how field tables become list
 * entries and then codes again, which names are refused, and how create_named_copy writes a copy.
 * The copy tests run inside a TempAppEnv, so the config they read and write (pinned folders and
 * the stored default originator) is scratch. Each copy test starts from one source file with a
 * known body and modification time, and results are judged from the folder listing, the saved
 * config and the log.
 */
#include "bim/rename.h"

#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(RenameName, BuiltFromTheForm)
{
    struct Row {
        RenameForm form;
        const char *extension;
        const char *name;
    };
    // Form fields run project, originator, level, type, role, number, description, as the expected
    // names show. In the last row the texts are trimmed but inner blanks are kept, the empty level
    // and role drop out, and the empty extension adds nothing: " ABC ", "M3" and " 42 " give
    // ABC-XYZ-M3-42-P01.01 Site  plan.
    const Row rows[] = {
        {{"ABC", "XYZ", "GF", "DR", "A", "1001", "Ground floor plan"},
         ".pdf",
         "ABC-XYZ-GF-DR-A-1001-P01.01 Ground floor plan.pdf"},
        // Empty texts stand in as PROJ, ORIG and 0000; empty tables leave their codes out.
        {{}, ".pdf", "PROJ-ORIG-0000-P01.01.pdf"},
        {{" ", "\t", "", "", "", "  ", "   "}, ".PDF", "PROJ-ORIG-0000-P01.01.PDF"},
        {{" ABC ", "XYZ", "", "M3", "", " 42 ", "  Site  plan "},
         "",
         "ABC-XYZ-M3-42-P01.01 Site  plan"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(build_bim_name(r.form, r.extension), r.name) << r.name;

    // The extension runs from the last dot of the file name and keeps its case; a dot in a folder
    // name, or a name's leading dot, does not start one.
    EXPECT_EQ(source_extension("/a/b/plan.final.PDF"), ".PDF");
    EXPECT_EQ(source_extension("/a/b.d/README"), "");
    EXPECT_EQ(source_extension("/a/.profile"), "");
}

TEST(RenameName, ListEntriesAndTheirCodes)
{
    const BimFields fields = BimFields::from_json(
        Json::parse(R"({"level": {"ZZ": "Multiple levels", "GF": "Ground floor"}, "role": {}})"));
    // Entries keep the order of the JSON object rather than being sorted, and each reads code,
    // dash, description.
    const QStringList entries = field_list_entries(fields.level);
    EXPECT_EQ(entries, QStringList({"ZZ \u2014 Multiple levels", "GF \u2014 Ground floor"}));
    EXPECT_TRUE(field_list_entries(fields.role).isEmpty());
    EXPECT_EQ(entry_code(entries[1]), "GF");
    // The code is the trimmed text before the first dash separator, or all of the trimmed text
    // when there is none.
    EXPECT_EQ(entry_code(" M2  \u2014 Mezzanine \u2014 east"), "M2");
    EXPECT_EQ(entry_code(" XX "), "XX");
}

TEST(RenameName, RefusedWhenTheCleanerWouldChangeIt)
{
    EXPECT_EQ(name_refusal("ABC-XYZ-GF-DR-A-1001-P01.01 Ground floor plan.pdf"), "");
    EXPECT_EQ(name_refusal("ABC-XYZ-0000-P01.01 ../x.pdf"),
              "Not created \u2014 a file name cannot contain /");
    // Each offending character is listed once, in the order it is first met, so the second slash
    // adds nothing.
    EXPECT_EQ(name_refusal("A-B-0000-P01.01 a/b: c?d/e.pdf"),
              "Not created \u2014 a file name cannot contain / : ?");
    EXPECT_EQ(name_refusal("A-B-0000-P01.01 tab\there.pdf"),
              "Not created \u2014 a file name cannot contain control characters");
    EXPECT_EQ(name_refusal("A-B-0000-P01.01 " + QString(300, 'x') + ".pdf"),
              "Not created \u2014 the name is too long; shorten the description");
    // Without an extension the description ends the name.
    EXPECT_EQ(name_refusal("A-B-0000-P01.01 etc."),
              "Not created \u2014 a file name cannot end with a dot or a blank");
}

class NamedCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = env.make_dir("share/1234 - Tower/WIP");
        source = folder + "/scan 0042.pdf";
        // Over 3 MiB of body plus a distinct tail, with a fixed modification time, so a copy can
        // be checked byte for byte and by time.
        write_file(source, QByteArray(3 << 20, 'x') + "end",
                   QDateTime::fromString("2023-04-05T06:07:08", Qt::ISODate));
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    TempAppEnv env;
    QString folder;
    QString source;
};

TEST_F(NamedCopy, ByteIdenticalWithTimesThenTheNextFreeName)
{
    Json config = load_config();
    config["rename_default_originator"] = "OLD";
    save_config(config);

    const QString name = "ABC-XYZ-GF-DR-A-1001-P01.01 Ground floor plan.pdf";
    // The third member decides whether the fourth, the originator, is stored, as the config checks
    // below show.
    const NamedCopyResult first = create_named_copy({source, name, false, "NEW"});
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(first.path, folder + "/" + name);
    EXPECT_FALSE(first.other_name);
    EXPECT_EQ(read_file(first.path), read_file(source));
    EXPECT_EQ(QFileInfo(first.path).lastModified(), QFileInfo(source).lastModified());
    EXPECT_EQ(pinned_paths(load_config()), QStringList({folder}));
    // Not remembered: the stored originator stays.
    EXPECT_EQ(default_originator(load_config()), "OLD");

    // With the same name taken, a suffix _2 goes before the extension, other_name reports the
    // change, and the originator is stored trimmed.
    const NamedCopyResult second = create_named_copy({source, name, true, "  XYZ "});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.path, folder + "/ABC-XYZ-GF-DR-A-1001-P01.01 Ground floor plan_2.pdf");
    EXPECT_TRUE(second.other_name);
    EXPECT_EQ(default_originator(load_config()), "XYZ");
    EXPECT_EQ(pinned_paths(load_config()), QStringList({folder}));
    // The source and the two copies; pinning the same folder a second time does not add another
    // entry.
    EXPECT_EQ(files().size(), 3);
}

TEST_F(NamedCopy, AFailedCopyLeavesNothing)
{
    // Cancelled half-way through the bytes: neither the name nor a .cvmpart remains.
    const NamedCopyResult r = create_named_copy({source, "A-B-0000-P01.01.pdf", true, "X"},
                                                [](qint64 done, qint64) { return done == 0; });
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(files(), QStringList({"scan 0042.pdf"}));
    // A failed copy neither pins the folder nor stores the originator, even with the remember flag
    // set.
    EXPECT_TRUE(pinned_paths(load_config()).isEmpty());
    EXPECT_EQ(default_originator(load_config()), "");

    // A name that would leave the folder is never used, whoever calls.
    const NamedCopyResult away =
        create_named_copy({source, "A-B-0000-P01.01 ../../x.pdf", false, ""});
    EXPECT_FALSE(away.ok());
    // Neither the escaped target nor any new file in the folder exists, and the error is written
    // to the log with this prefix.
    EXPECT_FALSE(QFileInfo::exists(folder + "/../../x.pdf"));
    EXPECT_EQ(files(), QStringList({"scan 0042.pdf"}));
    EXPECT_TRUE(read_file(LOG_FILE()).contains("handle_rename_arg create error: "));
}

} // namespace
