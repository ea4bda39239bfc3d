/*
 * Tests the file preview helpers and the PDF first-page renderer. The pure functions map file
 * extensions to a preview kind or a notice, shrink the available space and pick a PDF scale held
 * between 0.3 and 6. The rendering tests write generated PDFs into a temporary folder and check
 * the fitted pixels, the failures on unusable files, and cancellation from another thread. They
 * skip when the build has no PDF renderer.
 */
#include "bim/preview.h"

#include "../index/make_pdf.h"
#include "common/test_env.h"
#include "drawing_pdf.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(Preview, KindsAndNotices)
{
    EXPECT_EQ(preview_kind(".pdf"), PreviewKind::Pdf);
    EXPECT_EQ(preview_kind(".PdF"), PreviewKind::Pdf);
    for (const char *ext : {".jpg", ".JPEG", ".png", ".bmp", ".gif", ".Tiff"})
        EXPECT_EQ(preview_kind(ext), PreviewKind::Image) << ext;
    // ".Tiff" gives an image preview but ".tif" does not; ".pdf.bak" is not taken as a PDF.
    for (const char *ext : {".dwg", ".tif", "", ".pdf.bak"})
        EXPECT_EQ(preview_kind(ext), PreviewKind::None) << ext;
    EXPECT_EQ(no_preview_text(".DWG"), "No preview available\nfor .DWG files");
    // An empty extension gives "this" in place of the extension.
    EXPECT_EQ(no_preview_text(""), "No preview available\nfor this files");
}

TEST(Preview, SizesAndScales)
{
    // 20 pixels are taken from each dimension.
    EXPECT_EQ(preview_space(QSize(338, 420)), QSize(318, 400));
    // A size with zero height gives 160 x 160.
    EXPECT_EQ(preview_space(QSize(100, 0)), QSize(160, 160));

    // A4 portrait fits by height; an A0 sheet stops at 0.3, a stamp-sized page at 6.
    EXPECT_DOUBLE_EQ(pdf_fit_scale(595, 842, QSize(318, 400)), 400.0 / 842);
    EXPECT_DOUBLE_EQ(pdf_fit_scale(842, 595, QSize(318, 400)), 318.0 / 842);
    // 318/3370 ≈ 0.094 is raised to the floor of 0.3.
    EXPECT_DOUBLE_EQ(pdf_fit_scale(3370, 2384, QSize(318, 400)), 0.3);
    // min(318/20, 400/30) ≈ 13.3 is capped at 6. A zero width at 570 still gives 6.
    EXPECT_DOUBLE_EQ(pdf_fit_scale(20, 30, QSize(318, 400)), 6.0);
    EXPECT_DOUBLE_EQ(pdf_fit_scale(0, 0.5, QSize(318, 400)), 6.0);

    EXPECT_EQ(fit_without_enlarging(QSize(100, 50), QSize(318, 400)), QSize(100, 50));
    // 1000 × 318/4000 = 79.5 becomes 79.
    EXPECT_EQ(fit_without_enlarging(QSize(4000, 1000), QSize(318, 400)), QSize(318, 79));
    // 10 × 400/5000 = 0.8 is kept at 1 pixel rather than 0.
    EXPECT_EQ(fit_without_enlarging(QSize(10, 5000), QSize(318, 400)), QSize(1, 400));
}

class PdfPreview : public ::testing::Test {
protected:
    QString write(const char *name, const std::string &bytes)
    {
        const QString path = env.root() + "/" + name;
        write_file(path, QByteArray::fromStdString(bytes));
        return path;
    }
    TempAppEnv env;
};

TEST_F(PdfPreview, FirstPageFittedOnWhite)
{
    if (!pdf_preview_available())
        GTEST_SKIP() << "built without MuPDF";
    const QString path = write("sheet.pdf", drawing_pdf(A1_W, A1_H, 4, 3, 5));
    const PdfRender r = render_pdf_first_page(path, QSize(318, 400));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // An A1 sheet fits at 318/2384 ≈ 0.13, so the 0.3 floor gives about 715 x 505 pixels, larger
    // than the box.
    EXPECT_DOUBLE_EQ(r.scale, 0.3);
    EXPECT_NEAR(r.pixels.width, A1_W * 0.3, 1);
    EXPECT_NEAR(r.pixels.height, A1_H * 0.3, 1);
    ASSERT_GE(r.pixels.rgb.size(), qsizetype(r.pixels.stride) * r.pixels.height);
    // White paper with dark lines on it.
    const auto *px = reinterpret_cast<const uchar *>(r.pixels.rgb.constData());
    // The first pixel is the sheet corner, inside the 40-point margin where nothing is drawn.
    EXPECT_EQ(px[0] + px[1] + px[2], 3 * 255);
    int dark = 0;
    // This counts channel bytes below 128, not pixels.
    for (qsizetype i = 0; i < r.pixels.rgb.size(); ++i)
        dark += px[i] < 128;
    EXPECT_GT(dark, 1000);
}

TEST_F(PdfPreview, BrokenFilesFail)
{
    if (!pdf_preview_available())
        GTEST_SKIP() << "built without MuPDF";
    const QString encrypted = write("locked.pdf", "");
    // The encrypted PDF overwrites the empty file just written.
    ASSERT_TRUE(write_pdf(encrypted.toStdString(), build_pdf({{{"secret"}}}, -1, true)));
    const QString cases[] = {encrypted, write("damaged.pdf", "%PDF-1.4\nnot really\n"),
                             write("empty.pdf", ""), env.root() + "/missing.pdf"};
    for (const QString &path : cases) {
        const PdfRender r = render_pdf_first_page(path, QSize(318, 400));
        EXPECT_FALSE(r.error.isEmpty()) << path.toStdString();
        EXPECT_TRUE(r.pixels.empty());
        EXPECT_FALSE(r.cancelled);
    }
}

TEST_F(PdfPreview, CancelStopsADenseSheetPartWay)
{
    if (!pdf_preview_available())
        GTEST_SKIP() << "built without MuPDF";
    // Dense enough to take seconds at this size.
    const QString path = write("dense.pdf", drawing_pdf(A0_W, A0_H, 40, 30, 40));
    const QSize big(2500, 1770);
    RenderCancel cancel;
    PdfRender r;
    QElapsedTimer timer;
    timer.start();
    // The render runs on a worker thread, so this thread can cancel it after 150 ms.
    std::thread worker([&] { r = render_pdf_first_page(path, big, cancel); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel.cancel();
    worker.join();
    const qint64 cancelled_ms = timer.elapsed();
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.pixels.empty());

    // The same render to the end takes longer than the cancelled one did.
    timer.restart();
    const PdfRender full = render_pdf_first_page(path, big);
    ASSERT_TRUE(full.error.isEmpty()) << full.error.toStdString();
    // A longer full render shows that the cancel stopped the first render early.
    EXPECT_GT(timer.elapsed(), cancelled_ms);

    // Already cancelled: nothing is opened.
    EXPECT_TRUE(render_pdf_first_page(path, big, cancel).cancelled);
}

} // namespace
