#include "bim/bim_decode.h"

#include "common/test_env.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// GF and 00 both mean the ground floor; DR is the only type, A and E the roles.
BimFields fixture()
{
    return BimFields::from_json(Json::parse(R"({
        "level": {"GF": "Ground Floor", "00": "Ground Floor", "01": "First Floor"},
        "type": {"DR": "Drawing"},
        "role": {"A": "Architect", "E": "Electrical Engineer"},
        "status": {"S2": "Suitable for information"}
    })"));
}

const QString kDot = QStringLiteral(" \u00b7 ");
const QString kDash = QStringLiteral(" \u2013 ");

TEST(DecodeFilename, ReadableLines)
{
    struct Row {
        const char *name;
        QString line;
        bool has_code;
    };
    const Row rows[] = {
        // Four fields are not a code.
        {"ABC-XYZ-GF-DR.pdf", "ABC-XYZ-GF-DR", false},
        {"Meeting notes.docx", "Meeting notes", false},
        // A title beats decoding; the alphabetic level goes in front unless already there.
        {"ABC-XYZ-V1-XX-DR-A-1001 - Site plan.pdf", "Site plan", true},
        {"ABC-XYZ-V1-GF-DR-A-1001 - Site plan.pdf", "Ground Floor" + kDash + "Site plan", true},
        {"ABC-XYZ-V1-GF-DR-A-1001 - GROUND FLOOR plan.pdf", "GROUND FLOOR plan", true},
        // The code takes every field it can: "Site" becomes its eighth field.
        {"ABC-XYZ-V1-GF-DR-A-1001_Site plan.pdf", "Ground Floor" + kDash + "plan", true},
        {"ABC-XYZ-V1-GF-DR-A-1001 -- Site plan.pdf", "Ground Floor" + kDash + "Site plan", true},
        // Without a run of three letters the description is no title.
        {"ABC-XYZ-V1-GF-DR-A-1001 - 02.pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        {"ABC-XYZ-V1-GF-DR-A-1001 - J-K.pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        // Two numeric level codes before the type: no level.
        {"ABC-XYZ-01-00-DR-A-1001.pdf", "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        // A volume in place of one of them leaves a single candidate.
        {"ABC-XYZ-V1-00-DR-A-1001.pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        {"ABC-XYZ-V1-01-DR-E-1001.pdf",
         "First Floor" + kDot + "Drawing" + kDot + "Electrical Engineer" + kDot + "No. 1001", true},
        // XX or ZZ before the type blocks a numeric level, after it does not.
        {"ABC-XYZ-XX-00-DR-A-1001.pdf", "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        {"ABC-zz-V1-00-DR-A-1001.pdf", "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        {"ABC-XYZ-V1-00-DR-A-XX-1001.pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        // Without a type code there is no numeric level.
        {"ABC-XYZ-V1-00-Q1-A-1001.pdf", "Architect" + kDot + "No. 1001", true},
        // An alphabetic level is trusted wherever it stands.
        {"ABC-XYZ-XX-gf-DR-A-1001.pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        {"ABC-ZZ-01-DR-A-GF-1001.pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        // Nothing found and no number: the code itself, without the description.
        {"ABC-XYZ-Q1-Q2-Q3-12 - 12.pdf", "ABC-XYZ-Q1-Q2-Q3-12", true},
        {"ABC-XYZ-Q1-Q2-Q3-0042.pdf", "No. 0042", true},
        // The number is the last all-digit token of three or more digits.
        {"123-XYZ-Q1-Q2-4567-89.pdf", "No. 4567", true},
        // Fields ten and on, without the separator before them, are the description.
        {"ABC-XYZ-V1-GF-DR-A-1001-P01-S2-Extra-words.pdf", "Ground Floor" + kDash + "Extra-words",
         true},
        // First field: 14 characters at most.
        {"ABCDEFGHIJKLMN-XYZ-Q1-Q2-Q3.pdf", "ABCDEFGHIJKLMN-XYZ-Q1-Q2-Q3", true},
        {"ABCDEFGHIJKLMNO-XYZ-GF-DR-A-1001.pdf", "ABCDEFGHIJKLMNO-XYZ-GF-DR-A-1001", false},
        // A field of 11 characters among fields two to five: no code at all ...
        {"ABC-XYZ-ABCDEFGHIJK-GF-DR-A-1001.pdf", "ABC-XYZ-ABCDEFGHIJK-GF-DR-A-1001", false},
        // ... further on it ends the code and starts the description.
        {"ABC-XYZ-V1-GF-DR-ABCDEFGHIJK-1001.pdf", "Ground Floor" + kDash + "ABCDEFGHIJK-1001",
         true},
        // Characters outside the field alphabet end the match.
        {"ABC-XYZ-V1-GF-DR#A-1001.pdf", "ABC-XYZ-V1-GF-DR#A-1001", false},
        // White space around the stem is trimmed; directories are ignored.
        {" \t ABC-XYZ-V1-GF-DR-A-1001  .pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        // Any white space that trimming removes also separates a title: a no-break space
        // after the code keeps the number in the code.
        {"ABC-XYZ-ZZ-GF-DR-A-1001\u00a0- Roof plan.pdf", "Ground Floor" + kDash + "Roof plan",
         true},
        {"ABC-XYZ-ZZ-GF-DR-A-1001\u2009-\u3000Roof plan.pdf", "Ground Floor" + kDash + "Roof plan",
         true},
        {"P:\\Jobs\\1234 - Tower\\ABC-XYZ-V1-GF-DR-A-1001.pdf",
         "Ground Floor" + kDot + "Drawing" + kDot + "Architect" + kDot + "No. 1001", true},
        {"/mnt/p/Jobs/A-B-C-D-E - Notes/ABC-XYZ.pdf", "ABC-XYZ", false},
        // A leading dot is no extension.
        {".ABC-XYZ-V1-GF-DR", ".ABC-XYZ-V1-GF-DR", false},
    };
    const BimFields fields = fixture();
    for (const Row &r : rows) {
        const DecodedName d = decode_filename(QString::fromUtf8(r.name), fields);
        EXPECT_EQ(d.line, r.line) << r.name;
        EXPECT_EQ(d.has_code, r.has_code) << r.name;
    }
}

void expect_fields(const BimBreakdown &b,
                   std::initializer_list<std::array<const char *, 3>> expected)
{
    ASSERT_EQ(b.fields.size(), expected.size()) << b.summary.toStdString();
    size_t i = 0;
    for (const auto &e : expected) {
        EXPECT_EQ(b.fields[i].name, e[0]);
        EXPECT_EQ(b.fields[i].raw, e[1]) << e[0];
        EXPECT_EQ(b.fields[i].value, e[2]) << e[0];
        ++i;
    }
}

TEST(DecodeFull, FieldsInFixedOrder)
{
    const BimBreakdown b = decode_full("ABC-XYZ-V1-gf-DR-A-S2-1001-p02 - Site plan.pdf", fixture());
    EXPECT_TRUE(b.has_code);
    EXPECT_EQ(b.summary, "Ground Floor" + kDash + "Site plan");
    EXPECT_EQ(b.code, "ABC-XYZ-V1-gf-DR-A-S2-1001-p02");
    EXPECT_EQ(b.description, "Site plan");
    EXPECT_EQ(b.revision, "P02");
    EXPECT_EQ(b.number, "1001");
    EXPECT_EQ(b.tokens, QStringList({"ABC", "XYZ", "V1", "gf", "DR", "A", "S2", "1001", "p02"}));
    expect_fields(b, {{"Project", "ABC", "ABC"},
                      {"Originator", "XYZ", "XYZ"},
                      {"Level", "gf", "Ground Floor"},
                      {"Type", "DR", "Drawing"},
                      {"Role", "A", "Architect"},
                      {"Status", "S2", "Suitable for information"},
                      {"Number", "1001", "No. 1001"},
                      {"Revision", "P02", "P02"}});
}

TEST(DecodeFull, LookupsAreIndependent)
{
    // One token may serve several fields; the level's raw token is the first with its text.
    BimFields fields = fixture();
    fields.role.insert("00", "Zero role");
    const BimBreakdown b = decode_full("ABC_XYZ_V1_00_DR_1001_P01.02", fields);
    EXPECT_EQ(b.tokens, QStringList({"ABC", "XYZ", "V1", "00", "DR", "1001", "P01"}));
    EXPECT_EQ(b.revision, "P01");
    EXPECT_EQ(b.description, "");
    expect_fields(b, {{"Project", "ABC", "ABC"},
                      {"Originator", "XYZ", "XYZ"},
                      {"Level", "00", "Ground Floor"},
                      {"Type", "DR", "Drawing"},
                      {"Role", "00", "Zero role"},
                      {"Number", "1001", "No. 1001"},
                      {"Revision", "P01", "P01"}});

    // A dotted revision is one token and keeps its minor part when an extension follows.
    const BimBreakdown dotted = decode_full("ABC-XYZ-V1-00-DR-A-1001-P01.02.pdf", fixture());
    EXPECT_EQ(dotted.tokens.size(), 8);
    EXPECT_EQ(dotted.tokens.last(), "P01.02");
    EXPECT_EQ(dotted.revision, "P01.02");
}

TEST(DecodeFull, WithoutCodeOnlyTheSummary)
{
    const BimBreakdown b = decode_full("dir/ABC-XYZ-GF-P01 .pdf", fixture());
    EXPECT_FALSE(b.has_code);
    EXPECT_EQ(b.summary, "ABC-XYZ-GF-P01");
    EXPECT_TRUE(b.code.isEmpty());
    EXPECT_TRUE(b.description.isEmpty());
    EXPECT_TRUE(b.revision.isEmpty()); // even though the stem holds one
    EXPECT_TRUE(b.number.isEmpty());
    EXPECT_TRUE(b.fields.empty());
    EXPECT_TRUE(b.tokens.isEmpty());
}

TEST(DecodeFull, WithoutTables)
{
    const BimFields none;
    EXPECT_EQ(decode_filename("ABC-XYZ-V1-GF-DR-A-1001-P02.pdf", none).line, "No. 1001");
    EXPECT_EQ(decode_filename("ABC-XYZ-V1-GF-DR-A-P02.pdf", none).line, "ABC-XYZ-V1-GF-DR-A-P02");
    EXPECT_EQ(decode_filename("ABC-XYZ-V1-GF-DR - Site plan.pdf", none).line, "Site plan");

    const BimBreakdown b = decode_full("ABC-XYZ-V1-GF-DR-A-S2-1001-P02 - Site plan.pdf", none);
    EXPECT_EQ(b.summary, "Site plan");
    expect_fields(b, {{"Project", "ABC", "ABC"},
                      {"Originator", "XYZ", "XYZ"},
                      {"Number", "1001", "No. 1001"},
                      {"Revision", "P02", "P02"}});
}

TEST(FindLevel, DirectCases)
{
    const BimFields fields = fixture();
    const auto level = [&](QStringList tokens) {
        return _find_level(fields, tokens);
    };
    EXPECT_EQ(level({"A", "B", "C", "GF", "DR"}), "Ground Floor");
    EXPECT_EQ(level({"A", "B", "01", "DR"}), "First Floor");
    EXPECT_EQ(level({"A", "B", "01", "00", "DR"}), std::nullopt);
    EXPECT_EQ(level({"A", "B", "Zz", "01", "DR"}), std::nullopt);
    EXPECT_EQ(level({"A", "B", "01", "C"}), std::nullopt);

    // XX and ZZ never give a level, even as keys of the table.
    BimFields with_xx = fixture();
    with_xx.level.insert("XX", "No level");
    with_xx.level.insert("zz", "Several");
    EXPECT_EQ(_find_level(with_xx, {"A", "B", "xx", "ZZ", "DR"}), std::nullopt);

    EXPECT_EQ(_find(fields, u"role", {"ABC", "e", "A"}).text, "Electrical Engineer");
    EXPECT_EQ(_find(fields, u"role", {"ABC", "e", "A"}).token, "e");
    EXPECT_EQ(_find(fields, u"role", {"ABC"}).token, "");
    EXPECT_EQ(_find(fields, u"colour", {"A"}).token, "");
}

TEST(BimFieldsFile, TablesFromJson)
{
    const BimFields f = BimFields::from_json(Json::parse(R"({
        "version": 3,
        "level": {"gf": "lower", "01": "First", "GF": "upper", "02": 2},
        "role": ["A"],
        "type": {"DR": "Drawing"}
    })"));
    // Codes differing only in case: the later wins the lookup, the list keeps both.
    ASSERT_NE(f.level.find("Gf"), nullptr);
    EXPECT_EQ(*f.level.find("Gf"), "upper");
    ASSERT_EQ(f.level.entries().size(), 3u);
    EXPECT_EQ(f.level.entries()[0].first, "gf");
    EXPECT_EQ(f.level.entries()[1].first, "01");
    EXPECT_EQ(f.level.find("02"), nullptr);
    EXPECT_TRUE(f.role.empty());
    EXPECT_TRUE(f.status.empty());
    EXPECT_FALSE(f.type.empty());
}

TEST(BimFieldsFile, FirstCandidateThatLoadsWins)
{
    test::TempAppEnv env;
    const QString dir = env.make_dir("res");
    const QString broken = dir + "/broken.json";
    const QString not_object = dir + "/array.json";
    const QString good = dir + "/good.json";
    const QString later = dir + "/later.json";
    test::write_file(broken, "{\"level\": ");
    test::write_file(not_object, "[]");
    // A byte order mark, as some editors write it, is accepted.
    test::write_file(good, "\xEF\xBB\xBF{\"type\": {\"DR\": \"Drawing \xE2\x80\x93 plan\"}}");
    test::write_file(later, "{\"type\": {\"DR\": \"Later\"}}");

    const BimFields f = load_fields_from({dir + "/missing.json", broken, not_object, good, later});
    ASSERT_NE(f.type.find("dr"), nullptr);
    EXPECT_EQ(*f.type.find("dr"), QString::fromUtf8("Drawing \u2013 plan"));

    const BimFields none = load_fields_from({dir + "/missing.json", broken});
    EXPECT_TRUE(none.level.empty() && none.type.empty() && none.role.empty() &&
                none.status.empty());
}

TEST(BimFieldsFile, LoadedOnceAndKept)
{
    test::TempAppEnv env;
    const QString path = env.make_dir("res") + "/bim_fields.json";
    reset_fields_cache(QStringList{path});
    const auto empty = _load_fields();
    EXPECT_TRUE(empty->type.empty());
    EXPECT_EQ(decode_filename("ABC-XYZ-V1-GF-DR-A-1001.pdf").line, "No. 1001");

    // The empty fallback is kept too: a file created later is not read.
    test::write_file(path, R"({"type": {"DR": "Drawing"}})");
    EXPECT_EQ(_load_fields(), empty);

    reset_fields_cache(QStringList{path});
    EXPECT_EQ(decode_filename("ABC-XYZ-V1-GF-DR-A-1001.pdf").line, "Drawing" + kDot + "No. 1001");
    reset_fields_cache();
}

TEST(BimFieldsFile, ShippedTablesDecodeRealNames)
{
    reset_fields_cache();
    const auto fields = _load_fields();
    for (const BimTable *t : {&fields->level, &fields->type, &fields->role, &fields->status})
        EXPECT_FALSE(t->empty());
    // The first entry of each list is preselected when naming a file.
    EXPECT_EQ(fields->type.entries().front().first, "DR");
    EXPECT_EQ(fields->role.entries().front().first, "A");

    const BimBreakdown b =
        decode_full("P:\\Jobs\\1234\\1234-MER-ZZ-GF-DR-A-1001-S2-P01 - General arrangement.pdf");
    EXPECT_EQ(b.summary, "Ground floor" + kDash + "General arrangement");
    expect_fields(b, {{"Project", "1234", "1234"},
                      {"Originator", "MER", "MER"},
                      {"Level", "GF", "Ground floor"},
                      {"Type", "DR", "Drawing"},
                      {"Role", "A", "Architect"},
                      {"Status", "S2", "Suitable for information"},
                      {"Number", "1001", "No. 1001"},
                      {"Revision", "P01", "P01"}});
    EXPECT_EQ(decode_filename("1234-MER-V1-03-M3-S-0042-P2.01.ifc").line,
              "Level 03" + kDot + "3D model" + kDot + "Structural engineer" + kDot + "No. 0042");
}

} // namespace
