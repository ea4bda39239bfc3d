/*
 * Checks the revision helpers: next_revision proposing the code that follows a workflow action,
 * revision_state classifying a code and noting bad padding, revision_of pulling the revision token
 * out of a file name, revision_full combining the two, and apply_revision_to_filename writing a
 * token into a name. Tables of rows are looped, with the input streamed into each check so a
 * failing row is named. One test feeds every proposal back through revision_state, tying the two
 * functions together.
 */
#include "bim/revision.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

TEST(NextRevision, FollowsTheWorkflowTable)
{
    struct Row {
        const char *current;
        const char *draft;
        const char *shared;
        const char *published;
    };
    // The current code's number width is kept; without a code the two-digit scheme applies.
    // Two-digit codes count from 01, one-digit codes from 0.
    const Row rows[] = {
        {"", "P01.01", "P01", "C01"},          {"P1.03", "P1.04", "P1", "C0"},
        {"p01.09", "P01.10", "P01", "C01"},    {"P01.99", "P01.100", "P01", "C01"},
        {"P01.999", "P01.1000", "P01", "C01"}, {"P01.1000", "P01.01", "P01", "C01"},
        {"P0", "P1.01", "P1", "C0"},           {"P1", "P2.01", "P2", "C0"},
        {"P9", "P10.01", "P10", "C0"},         {"P01", "P02.01", "P02", "C01"},
        {"P09", "P10.01", "P10", "C01"},       {"P99", "P100.01", "P100", "C01"},
        {"P001", "P002.01", "P002", "C001"},   {"C01", "P01.01", "P01", "C02"},
        {"C9", "P0.01", "P0", "C10"},          {"X1", "P01.01", "P01", "C01"},
        {"P1.1000", "P01.01", "P01", "C01"},   {"  c02 ", "P01.01", "P01", "C03"},
        {"P1234", "P01.01", "P01", "C01"},
    };
    // Worked rows: draft bumps a WIP minor (P01.09 to P01.10, growing past two digits as P01.99 to
    // P01.100) and opens the next major at .01 from a shared code (P9 to P10.01); shared drops the
    // minor (P1.03 to P1); published starts at the first C of the current width (P01 to C01, P1 to
    // C0) or counts on (C9 to C10). Unrecognised input such as X1, P1234 or P01.1000 falls back to
    // P01.01, P01 and C01.
    for (const Row &r : rows) {
        const QString current = QString::fromUtf8(r.current);
        EXPECT_EQ(next_revision(current, "draft"), r.draft) << r.current;
        EXPECT_EQ(next_revision(current, "shared"), r.shared) << r.current;
        EXPECT_EQ(next_revision(current, "published"), r.published) << r.current;
    }
    // A null QString is treated like an empty one.
    EXPECT_EQ(next_revision(QString(), "draft"), "P01.01");
}

TEST(NextRevision, ProposesOnlyCodesTheCheckAccepts)
{
    // From no code or a standard one, every step the wizard offers is standard again, as long
    // as the numbers fit two digits.
    for (const char *current : {"", "nonsense", "P01", "P05", "P01.01", "P03.42", "C01", "C07"}) {
        for (const char *action : {"draft", "shared", "published"}) {
            const QString next = next_revision(QString::fromUtf8(current), action);
            // The check runs on the proposal rather than the input, so even "nonsense" must lead
            // to standard codes.
            const RevisionState state = revision_state(next);
            EXPECT_TRUE(state.conforms) << current << " " << action << " -> " << next.toStdString()
                                        << ": " << state.note.toStdString();
        }
    }
}

TEST(NextRevision, UnknownActionReachesTheCaller)
{
    // Matching is exact and case-sensitive: "Draft" and the empty string are refused, and the
    // action appears unaltered in the message.
    for (const char *action : {"publish", "Draft", "", "it's"}) {
        try {
            next_revision("P01", QString::fromUtf8(action));
            ADD_FAILURE() << "no error for " << action;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("next_revision: unknown action '") + action + "'");
        }
    }
}

TEST(RevisionState, ClassifiesAndNotesPadding)
{
    struct Row {
        const char *rev;
        const char *state;
        bool conforms;
        const char *note;
    };
    // Input is trimmed and case-folded (" p01.02 ", "c03"). Empty gives no note at all, while
    // blanks alone are unrecognised. A code with unexpected digit counts but a known shape is
    // recognised yet not conforming (P1.02, P01.100, P001); a four-digit major, a four-digit minor
    // or a C code with a minor is unrecognised.
    const Row rows[] = {
        {"", "", false, ""},
        {"P01.02", "WIP", true, "WIP (work in progress, S0)"},
        {" p01.02 ", "WIP", true, "WIP (work in progress, S0)"},
        {"P1.02", "WIP", false,
         "WIP (work in progress, S0) - non-standard padding, expected P0n.nn"},
        {"P01.100", "WIP", false,
         "WIP (work in progress, S0) - non-standard padding, expected P0n.nn"},
        {"P01", "Shared", true, "Shared (issued, S1-S7)"},
        {"P001", "Shared", false, "Shared (issued, S1-S7) - non-standard padding, expected P0n"},
        {"P1", "Shared", false, "Shared (issued, S1-S7) - non-standard padding, expected P0n"},
        {"c03", "Published", true, "Published (contractual, A/B)"},
        {"C3", "Published", false,
         "Published (contractual, A/B) - non-standard padding, expected C0n"},
        {"P1.1000", "", false, "unrecognised revision format"},
        {"C01.02", "", false, "unrecognised revision format"},
        {"P0001", "", false, "unrecognised revision format"},
        {"   ", "", false, "unrecognised revision format"},
        // Digits of other scripts are not revision digits.
        {"P\u0661\u0662", "", false, "unrecognised revision format"},
    };
    for (const Row &r : rows) {
        const RevisionState s = revision_state(QString::fromUtf8(r.rev));
        EXPECT_EQ(s.state, r.state) << r.rev;
        EXPECT_EQ(s.conforms, r.conforms) << r.rev;
        EXPECT_EQ(s.note, r.note) << r.rev;
    }
}

TEST(RevisionOf, TakesTheFirstRevisionPieceOfTheStem)
{
    // Only the last path part is searched, whether split by slash, backslash or a drive colon, so
    // the P09 folder names are skipped. A token is matched case-blind and returned upper case, and
    // a four-digit major is not taken. A token the state check calls unrecognised, such as
    // P1.1000, is still returned.
    const std::pair<const char *, const char *> rows[] = {
        {"ABC-XYZ-GF-DR-A-1001-p03.pdf", "P03"},
        {"ABC_XYZ_GF_DR_A_1001_P01.02.dwg", "P01.02"},
        // Without an extension the dot and minor digits are taken as the extension.
        {"ABC-XYZ-GF-DR-A-1001-P01.02", "P01"},
        // A project code shaped like a revision comes first and wins.
        {"C12-XYZ-GF-DR-A-1001-P01.pdf", "C12"},
        {"ABC-XYZ-GF-DR-A-1001 Plan at P05 stage.pdf", "P05"},
        {"ABC-XYZ-GF-DR-A-1001-P1.1000.x", "P1.1000"},
        {"ABC-XYZ-GF-DR-A-1001-P1234.pdf", ""},
        {"ABC-XYZ-GF-DR-A-1001.pdf", ""},
        {"/jobs/P09 issue/ABC-XYZ-GF-DR-A-1001.pdf", ""},
        {"C:\\Jobs\\P09 issue\\ABC-XYZ-P04.pdf", "P04"},
        {"C:P07.pdf", "P07"},
        {"P02", "P02"},
        {"ABC-P\u0661\u0662.pdf", ""},
        {"", ""},
    };
    for (const auto &[name, rev] : rows)
        EXPECT_EQ(revision_of(QString::fromUtf8(name)), rev) << name;
}

TEST(RevisionFull, CombinesTokenAndState)
{
    // The lower-case p comes back upper-cased, while the one-digit major still fails the padding
    // check.
    const RevisionInfo found = revision_full("ABC-XYZ-GF-DR-A-1001-p1.02.pdf");
    EXPECT_EQ(found.token, "P1.02");
    EXPECT_EQ(found.state, "WIP");
    EXPECT_FALSE(found.conforms);
    EXPECT_EQ(found.note, "WIP (work in progress, S0) - non-standard padding, expected P0n.nn");

    // Without a token every part is empty, and there is no unrecognised note.
    const RevisionInfo none = revision_full("ABC-XYZ-GF-DR-A-1001.pdf");
    EXPECT_TRUE(none.token.isEmpty());
    EXPECT_TRUE(none.state.isEmpty());
    EXPECT_FALSE(none.conforms);
    EXPECT_TRUE(none.note.isEmpty());
}

TEST(ApplyRevision, ReplacesOrAddsTheToken)
{
    struct Row {
        const char *name;
        const char *rev;
        const char *out;
    };
    // The first token found is replaced in place, even one in project position (C12 becomes P02);
    // with none, a dash and the code go before the extension. A leading dot or a dot in a folder
    // does not start an extension, and an empty name yields just the dash and code.
    const Row rows[] = {
        {"ABC-XYZ-GF-DR-A-1001-p03.pdf", "P04", "ABC-XYZ-GF-DR-A-1001-P04.pdf"},
        {"C12-XYZ-GF-DR-A-1001-P01.pdf", "P02", "P02-XYZ-GF-DR-A-1001-P01.pdf"},
        {"ABC-XYZ-V1-GF-DR-A-1001.pdf", "P2.01", "ABC-XYZ-V1-GF-DR-A-1001-P2.01.pdf"},
        // The old dot-and-minor tail was taken for the extension and stays behind.
        {"ABC-XYZ-GF-DR-A-1001-P01.02", "P02", "ABC-XYZ-GF-DR-A-1001-P02.02"},
        {"ABC_XYZ_P01 Title  here.PDF", "P1.01", "ABC_XYZ_P1.01 Title  here.PDF"},
        {"ABC-XYZ-GF-DR-A-1001", "P0.01", "ABC-XYZ-GF-DR-A-1001-P0.01"},
        {".hidden", "P1", ".hidden-P1"},
        {"job.v2/drawing", "P1", "job.v2/drawing-P1"},
        {"", "P1", "-P1"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(apply_revision_to_filename(QString::fromUtf8(r.name), r.rev), r.out) << r.name;
    }
}

} // namespace
