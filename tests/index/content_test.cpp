/*
 * Tests the PDF content side of FileIndex: text extraction, the status recorded for each kind of
 * file, the size limit, resumable and parallel content passes, ligatures, and redoing texts stored
 * in an older format, plus the text normaliser used on extracted text. Each ContentTest gets a
 * fresh temporary folder and index database. pdf() writes a file and registers it with update_path
 * before any content call. Helpers open the same database file through separate connections to
 * read the content_done and content tables. Most tests need the MuPDF build, while the normaliser
 * test and the disabled-engine test run without it.
 */
#include "index/pdf_text.h"
#include "index_test_util.h"
#include "make_pdf.h"

#include <QFile>

#include <random>

using namespace corvane;
using namespace corvane::test;

namespace {

class ContentTest : public ::testing::Test {
protected:
    // The folder and everything in it are removed when the fixture is destroyed.
    QTemporaryDir tmp;
    std::unique_ptr<FileIndex> idx;

    void SetUp() override { idx = std::make_unique<FileIndex>(tmp.path() + "/search_index.db"); }
    // The disable switch is a static of FileIndex and would otherwise carry over into later tests.
    void TearDown() override { FileIndex::_set_content_engine_disabled(false); }
    QString at(const QString &rel) const { return tmp.path() + "/" + rel; }
    // Makes the parent folders, writes the PDF and registers it in the file index, so that content
    // passes see it as pending.
    QString pdf(const QString &rel, const std::vector<PdfPage> &pages)
    {
        const QString p = at(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        EXPECT_TRUE(write_pdf(s(p), pages));
        idx->update_path(p);
        return p;
    }
    std::string done_status(const QString &p)
    {
        SqliteDb conn(s(tmp.path() + "/search_index.db"));
        SqliteStatement q = conn.prepare("SELECT status FROM content_done WHERE path = ?1");
        const std::string ps = s(p);
        q.bind(1, ps);
        return q.step() ? q.str(0) : "<none>";
    }
    // Number of stored text rows for p. -1 would mean that the count query returned no row at all.
    int64_t content_rows(const QString &p)
    {
        SqliteDb conn(s(tmp.path() + "/search_index.db"));
        SqliteStatement q = conn.prepare("SELECT count(*) FROM content WHERE path = ?1");
        const std::string ps = s(p);
        q.bind(1, ps);
        return q.step() ? q.int64(0) : -1;
    }
};

// Marked maybe_unused because most of its callers are compiled only with MuPDF.
[[maybe_unused]] std::string repeat(const std::string &piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::vector<PdfPage> kText = {
    {{"Fire escape stair and lobby, ground floor general arrangement.",
      "Second line of the first page, with more words in it."}},
    {{"Page two says: structural steel frame."}}};

} // namespace

#ifdef CORVANE_HAVE_MUPDF

TEST_F(ContentTest, StatusesOfEachKindOfFile)
{
    const QString text = pdf("text.pdf", kText);
    const QString scanned = pdf("scan.PDF", {{}});
    // A boundary pair: exactly 100 characters is Stored, while 99 counts as Empty, as the table
    // below expects.
    const QString exact100 = pdf("c100.pdf", {{{repeat("abcdefghij", 10)}}});
    const QString short99 = pdf("c99.pdf", {{{repeat("abcdefghij", 9) + "abcdefghi"}}});
    const QString encrypted = at("enc.pdf");
    write_pdf(s(encrypted), build_pdf(kText, -1, true));
    idx->update_path(encrypted);
    const QString damaged = at("damaged.pdf");
    // A PDF header and a catalog that names a pages object which never appears, followed by 3000
    // filler bytes.
    touch(damaged, QByteArray("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\n") +
                       QByteArray(3000, '\x9c'));
    idx->update_path(damaged);
    const QString truncated = at("truncated.pdf");
    const PdfBytes full = build_pdf(kText);
    // Only the first 40 bytes of a valid PDF's head are kept.
    touch(truncated, QByteArray::fromStdString(full.head.substr(0, 40)));
    idx->update_path(truncated);
    const QString not_pdf = at("text.txt");
    // The bytes are the same as a valid PDF, but the ".txt" name is still Skip.
    QFile::copy(text, not_pdf);
    idx->update_path(not_pdf);

    const ExtractedText ex = FileIndex::extract_text(text);
    ASSERT_TRUE(ex.text);
    EXPECT_NE(ex.text->find("Fire escape stair"), std::string::npos);
    EXPECT_LT(ex.text->find("first page"), ex.text->find("Page two")); // document order
    const ExtractedText blank = FileIndex::extract_text(scanned);
    EXPECT_EQ(blank.chars, 0);
    // A PDF without text gives an empty text with chars at 0. The encrypted file instead gives no
    // chars at all.
    EXPECT_TRUE(blank.text.has_value()); // a PDF without text, not a failure
    EXPECT_EQ(FileIndex::extract_text(exact100).chars, 100);
    EXPECT_FALSE(FileIndex::extract_text(encrypted).chars.has_value());

    const std::pair<QString, ContentStatus> expected[] = {
        {text, ContentStatus::Stored},           {scanned, ContentStatus::Empty},
        {exact100, ContentStatus::Stored},       {short99, ContentStatus::Empty},
        {encrypted, ContentStatus::Skip},        {damaged, ContentStatus::Skip},
        {truncated, ContentStatus::Skip},        {not_pdf, ContentStatus::Skip},
        {at("missing.pdf"), ContentStatus::Skip}};
    // Each file is checked three ways: the status returned, the row in content_done, and text rows
    // stored only for Stored.
    for (const auto &[path, status] : expected) {
        EXPECT_EQ(content_status_name(idx->index_content_path(path)), content_status_name(status))
            << s(path);
        EXPECT_EQ(done_status(path), content_status_name(status)) << s(path);
        EXPECT_EQ(content_rows(path), status == ContentStatus::Stored ? 1 : 0) << s(path);
    }
    EXPECT_EQ(idx->search_combined({}, {}, QStringLiteral("structural steel")).size(), 1u);
}

TEST_F(ContentTest, SizeLimitIsSixtyMebibytes)
{
    const std::vector<PdfPage> pages = {{{repeat("sixty mebibytes of drawing ", 6)}}};
    const QString at_limit = at("limit.pdf");
    const QString over = at("over.pdf");
    // Both files are padded to an exact byte size. The limit is inclusive: a file of exactly
    // CONTENT_MAX_BYTES is stored, and one byte more is skipped.
    ASSERT_TRUE(write_pdf(s(at_limit), build_pdf_of_size(pages, CONTENT_MAX_BYTES)));
    ASSERT_TRUE(write_pdf(s(over), build_pdf_of_size(pages, CONTENT_MAX_BYTES + 1)));
    ASSERT_EQ(QFileInfo(at_limit).size(), CONTENT_MAX_BYTES);
    ASSERT_EQ(QFileInfo(over).size(), CONTENT_MAX_BYTES + 1);
    EXPECT_EQ(idx->index_content_path(at_limit), ContentStatus::Stored);
    EXPECT_EQ(idx->index_content_path(over), ContentStatus::Skip);
}

TEST_F(ContentTest, PassIsResumableAndRedoesChangedFiles)
{
    std::vector<QString> paths;
    // Forty-five files with 1 to 3 pages each, the page count following i % 3.
    for (int i = 0; i < 45; ++i) {
        // Larger files get more pages, so the smallest-first order is visible.
        std::vector<PdfPage> pages(size_t(1 + i % 3),
                                   PdfPage{{repeat("word ", 30) + std::to_string(i)}});
        paths.push_back(pdf(QStringLiteral("d/f%1.pdf").arg(i), pages));
    }
    // The pair is (indexed PDFs, done): here 45 and none yet.
    EXPECT_EQ(idx->content_counts(), (std::pair<int64_t, int64_t>{45, 0}));
    const auto pending = idx->pending_content_paths({QStringLiteral("PDF")});
    ASSERT_EQ(pending.size(), 45u);
    // Pending paths come smallest first. The extension filter is given as "PDF" here and as ".pdf"
    // and "pdf" below.
    EXPECT_LE(QFileInfo(pending.front().first).size(), QFileInfo(pending.back().first).size());

    // Cancelled at the first check after 20 files (a check also runs between pages).
    std::vector<int64_t> progress;
    bool stop = false;
    // The progress callback first fires after 20 files and asks to stop. The stop is seen at the
    // next check, so exactly 20 are stored and reported once.
    ContentStats st = idx->build_content(
        {QStringLiteral(".pdf")}, 0, std::nullopt, [&] { return stop; },
        [&](int64_t done, int64_t total, const ContentStats &) {
            EXPECT_EQ(total, 45);
            progress.push_back(done);
            stop = true;
        });
    EXPECT_TRUE(st.cancelled);
    EXPECT_EQ(st.stored, 20);
    EXPECT_EQ(progress, (std::vector<int64_t>{20}));
    EXPECT_EQ(idx->content_counts().second, 20);

    testing::internal::CaptureStdout();
    // A limit of 12 handles 12 of the 25 files left, and the progress line printed to stdout reads
    // "10/12".
    st = idx->build_content({QStringLiteral("pdf")}, 10, 12);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.n, 12);
    EXPECT_NE(out.find("  ...content 10/12 ("), std::string::npos) << out;
    // The remaining 13 (45 − 20 − 12) are done here. The pass after it finds nothing to do.
    st = idx->build_content();
    EXPECT_EQ(st.n, 13);
    EXPECT_FALSE(st.cancelled);
    EXPECT_EQ(idx->content_counts().second, 45);
    EXPECT_EQ(idx->build_content().n, 0);

    // A changed file is pending again and its text is replaced.
    write_pdf(s(paths[7]), std::vector<PdfPage>{{{"replacement text " + repeat("x y ", 50)}}});
    touch(paths[8], QByteArray()); // now an empty file: extraction fails
    idx->update_path(paths[7]);
    idx->update_path(paths[8]);
    EXPECT_EQ(idx->content_counts().second, 43);
    st = idx->build_content();
    EXPECT_EQ(st.n, 2);
    // The rewritten file is stored again and the empty one is skipped, so it keeps no text row.
    EXPECT_EQ(st.stored, 1);
    EXPECT_EQ(st.skip, 1);
    EXPECT_EQ(content_rows(paths[7]), 1);
    EXPECT_EQ(content_rows(paths[8]), 0);
    EXPECT_EQ(idx->search_content(QStringLiteral("replacement")).size(), 1u);

    // Removing a path deletes both its text row and its content_done row.
    idx->remove_path(paths[7]);
    EXPECT_EQ(content_rows(paths[7]), 0);
    EXPECT_EQ(done_status(paths[7]), "<none>");
}

// Workers extract in parallel; what they store is what one worker stores.
TEST_F(ContentTest, ParallelPassStoresWhatOneWorkerStores)
{
    for (int i = 0; i < 24; ++i) {
        // Every fifth file (i = 0, 5, 10, 15, 20) has one page with no text and is counted as
        // Empty. The other 19 are Stored, and broken.pdf adds one Skip, making 25 files.
        const std::vector<PdfPage> pages =
            i % 5 == 0
                ? std::vector<PdfPage>{{}}
                : std::vector<PdfPage>(size_t(1 + i % 4),
                                       PdfPage{{repeat("page words ", 12) + std::to_string(i)}});
        pdf(QStringLiteral("p/f%1.pdf").arg(i), pages);
    }
    touch(at("p/broken.pdf"), "%PDF-1.4 nothing else");
    idx->update_path(at("p/broken.pdf"));
    auto stored = [](const QString &db) {
        SqliteDb conn(s(db));
        std::vector<std::string> rows;
        SqliteStatement q = conn.prepare(
            "SELECT d.path || ' ' || d.status || ' ' || ifnull(c.text, '-') FROM content_done d "
            "LEFT JOIN content c ON c.path = d.path ORDER BY d.path");
        while (q.step())
            rows.push_back(q.str(0));
        return rows;
    };
    FileIndex one(tmp.path() + "/one.db");
    // A second index is built over the same folder and run with a single worker, as the reference.
    one.build({at("p")}, 0);
    one.set_content_workers(1);
    idx->set_content_workers(3);
    std::vector<int64_t> progress;
    const ContentStats st = idx->build_content(
        {QStringLiteral(".pdf")}, 0, std::nullopt, {},
        [&](int64_t done, int64_t, const ContentStats &) { progress.push_back(done); });
    // Three workers report progress at the same points a single pass does: at 20 and at the end,
    // 25.
    EXPECT_EQ(progress, (std::vector<int64_t>{20, 25}));
    EXPECT_EQ(st.stored, 19);
    EXPECT_EQ(st.empty, 5);
    EXPECT_EQ(st.skip, 1);
    EXPECT_EQ(one.build_content().stored, 19);
    const auto parallel = stored(tmp.path() + "/search_index.db");
    EXPECT_EQ(parallel.size(), 25u);
    // Rows of path, status and text sorted by path are compared, so any difference in stored text
    // shows.
    EXPECT_EQ(parallel, stored(tmp.path() + "/one.db"));
}

TEST_F(ContentTest, LigaturesAreStoredAsLettersAndOlderTextsAreRedone)
{
    // "diﬀerent eﬃcient ﬂow of ﬁre", as a typesetter draws it.
    const QString p = pdf("lig.pdf", {{{"the di\x03"
                                        "erent e\x04"
                                        "cient \x02"
                                        "ow of \x01"
                                        "re " +
                                        repeat("and more words ", 8)}}});
    const ExtractedText ex = FileIndex::extract_text(p);
    ASSERT_TRUE(ex.text);
    EXPECT_NE(ex.text->find("the different efficient flow of fire"), std::string::npos) << *ex.text;
    EXPECT_EQ(idx->index_content_path(p), ContentStatus::Stored);
    EXPECT_EQ(idx->search_content(QStringLiteral("different")).size(), 1u);
    EXPECT_EQ(idx->search_combined({}, {}, QStringLiteral("efficient flow")).size(), 1u);
    EXPECT_TRUE(idx->pending_content_paths().empty());

    // A database whose texts an older extraction stored: they stay searchable and the next
    // pass takes them again.
    idx.reset();
    {
        SqliteDb conn(s(tmp.path() + "/search_index.db"));
        // Marks every stored text as coming from an older extraction. The index reads this version
        // when it is reopened.
        conn.exec("UPDATE content_format SET version = 1");
    }
    idx = std::make_unique<FileIndex>(tmp.path() + "/search_index.db");
    EXPECT_EQ(idx->pending_content_paths().size(), 1u);
    EXPECT_EQ(idx->search_content(QStringLiteral("different")).size(), 1u);
    EXPECT_EQ(idx->build_content().stored, 1);
    EXPECT_EQ(content_rows(p), 1);
    // The redone text replaces the old one and does not add a second row.
    EXPECT_EQ(idx->content_counts(), (std::pair<int64_t, int64_t>{1, 1}));
    idx.reset();
    idx = std::make_unique<FileIndex>(tmp.path() + "/search_index.db");
    // The pass has brought the version up to date, so reopening the index finds nothing to redo.
    EXPECT_TRUE(idx->pending_content_paths().empty()); // once only
}

#endif

TEST(TextFitToSearch, NormalisedValidUtf8)
{
    // The result is NFKC-normalised, valid UTF-8. Each invalid byte becomes U+FFFD, so the
    // three-byte surrogate gives three replacements and the cut two-byte sequence gives one.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"di\uFB00erent \uFB01re \uFB02ow e\uFB03cient ba\uFB04e",
         "different fire flow efficient baffle"},
        {"Fa\u00E7ade Stra\u00DFe", "Fa\u00E7ade Stra\u00DFe"}, // already normal
        {"Fac\u0327ade", "Fa\u00E7ade"},                        // composed
        {"a\xED\xA0\x80"
         "b",
         "a\uFFFD\uFFFD\uFFFDb"},        // a lone surrogate: three bad bytes
        {"x\xC3", "x\uFFFD"},            // cut sequence
        {"\uFF21\uFF22 \u00B2", "AB 2"}, // compatibility forms
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(text_fit_to_search(in), out) << in;

    // Only the runs of non-ASCII text are normalised: the result is that of the whole text,
    // for pieces that compose with the letter before them, reorder, decompose or are
    // malformed, in random mixes with ASCII.
    auto whole = [](const std::string &t) {
        const QByteArray b = QString::fromUtf8(t.data(), qsizetype(t.size()))
                                 .normalized(QString::NormalizationForm_KC)
                                 .toUtf8();
        return std::string(b.constData(), size_t(b.size()));
    };
    const std::vector<std::string> pieces = {
        "e",      "\u0301", "=",      "\u0338",       "\uFB01", " ",    "\u00A0",
        "\u1100", "\u1161", "\u11A8", "\u0323\u0302", "\u0302", "\xC3", "\xED\xA0\x80",
        "\u65E5", "\u00E9", "\n",     "\u2126",       "\u0958", "ab",   "\u3000",
        "\u0B47", "\u0B3E", "A",      "\U0001D400",   "\u2028"};
    // A fixed seed, so that any failing mix can be reproduced.
    std::mt19937 rng(29);
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        // Up to 11 random pieces, possibly none, so an empty text is tested too.
        for (int k = int(rng() % 12); k > 0; --k)
            t += pieces[rng() % pieces.size()];
        ASSERT_EQ(text_fit_to_search(t), whole(t)) << t;
        // In pieces cut anywhere, as pages arrive.
        TextFitter pieces_of_t;
        for (size_t at = 0; at < t.size();) {
            // Chunks are 0 to 3 bytes long. They split multibyte sequences and combining runs
            // across append calls, and some appends are empty.
            const size_t len = std::min(t.size() - at, size_t(rng() % 4));
            pieces_of_t.append(std::string_view(t).substr(at, len));
            at += len;
        }
        ASSERT_EQ(pieces_of_t.finish(), whole(t)) << t;
        const std::string fit = whole(t);
        const QString q = QString::fromUtf8(fit.data(), qsizetype(fit.size())).trimmed();
        // trimmed_length counts code points after trimming whitespace at both ends, measured
        // against QString::trimmed and toUcs4.
        EXPECT_EQ(trimmed_length(fit), int64_t(q.toUcs4().size())) << fit;
    }
}

TEST_F(ContentTest, WithoutEngineEveryPdfFailsAndStaysPending)
{
    FileIndex::_set_content_engine_disabled(true);
    const QString a = pdf("a.pdf", kText);
    EXPECT_FALSE(FileIndex::content_available());
    EXPECT_FALSE(FileIndex::extract_text(a).text.has_value());
    // Fail records no content_done row, so the file stays pending, unlike Skip.
    EXPECT_EQ(idx->index_content_path(a), ContentStatus::Fail);
    EXPECT_EQ(done_status(a), "<none>");
    const ContentStats st = idx->build_content();
    EXPECT_EQ(st.fail, 1);
    EXPECT_EQ(idx->pending_content_paths().size(), 1u);
    // A plain local file is not treated as a cloud placeholder.
    EXPECT_FALSE(FileIndex::is_cloud_placeholder(a));
}
