/*
 * Tests the clipboard snip feature. It checks conversion of text to UTF-8 bytes with CRLF line
 * ends and timestamped snip names. It checks how save_snip handles a name collision and a failed
 * write inside the clipboard folder. It also runs the asynchronous save_clipboard_snip against the
 * application's real clipboard. The fixture's save helper starts a save and waits up to 10 s for
 * the worker's callback.
 */
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/locations.h"
#include "tray/clipboard_snip.h"
#include "tray/ui/clipboard_snip_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(ClipText, LineEndsBecomeCrLfOnce)
{
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"a\nb", "a\r\nb"},
        {"a\r\nb\r\n", "a\r\nb\r\n"}, // not CR CR LF
        {"a\r\nb\nc", "a\r\nb\r\nc"}, // mixed
        {"a\rb", "a\rb"},             // a lone CR is left as it is
        {QString::fromUtf8("Łódź\n"), "\xc5\x81\xc3\xb3\x64\xc5\xba\r\n"}, // UTF-8, no BOM
    };
    for (const Case &c : cases)
        EXPECT_EQ(clip_text_bytes(c.text), c.bytes) << c.text.toStdString();
    // The name is prefix_yyyyMMdd_HHmmss plus the extension, zero-padded, so 9:05:03 gives 090503.
    EXPECT_EQ(snip_file_name("Snip", QDateTime(QDate(2026, 3, 2), QTime(9, 5, 3)), ".png"),
              "Snip_20260302_090503.png");
}

TEST(ClipFiles, NeverOverwrittenNeverHalfAndTheFolderComesBack)
{
    TempAppEnv env;
    // The clipboard folder is removed first, so save_snip must create it again.
    QDir(CLIPBOARD_DIR()).removeRecursively();
    // Builds a writer callback that reports success only if every byte was written.
    const auto bytes = [](const QByteArray &b) {
        return [b](QFile &out, QString *) {
            return out.write(b) == b.size();
        };
    };
    const Created first = save_snip("Clip_20260302_090503.txt", bytes("one"));
    // The same name a second time gets "_2" before the extension, and the first file keeps its
    // content.
    const Created second = save_snip("Clip_20260302_090503.txt", bytes("two"));
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    ASSERT_TRUE(second.ok()) << second.error.toStdString();
    EXPECT_EQ(QFileInfo(second.path).fileName(), "Clip_20260302_090503_2.txt");
    EXPECT_EQ(read_file(first.path), "one");
    EXPECT_EQ(read_file(second.path), "two");

    // A write that fails halfway leaves nothing under any name.
    const Created failed = save_snip("Snip_x.png", [](QFile &out, QString *error) {
        out.write("half");
        *error = "disk full";
        return false;
    });
    EXPECT_FALSE(failed.ok());
    // Hidden files are listed too, so any leftover of the failed write would show up here.
    EXPECT_EQ(QDir(CLIPBOARD_DIR()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Clip_20260302_090503.txt", "Clip_20260302_090503_2.txt"}));
}

class ClipboardSnip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    // Saves and waits for the worker; the path written, or empty.
    QString save()
    {
        // The callback may run off the test thread, so path is written under m and finished is
        // atomic.
        std::atomic<bool> finished{false};
        QString path;
        std::mutex m;
        if (!save_clipboard_snip([&](const Created &c) {
                std::lock_guard<std::mutex> g(m);
                path = c.path;
                finished = true;
            }))
            return QString();
        EXPECT_TRUE(wait_until([&] { return finished.load(); }, 10000));
        std::lock_guard<std::mutex> g(m);
        return path;
    }
    TempAppEnv env;
};

TEST_F(ClipboardSnip, PictureTextAndCopiedFiles)
{
    // Every pixel differs and alpha runs from 100 to 136, so a save that drops alpha or loses
    // detail fails the exact comparison.
    QImage image(37, 21, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 12, (x * y) % 256, 100 + x));
    QGuiApplication::clipboard()->setImage(image);
    const QString snip = save();
    EXPECT_TRUE(QFileInfo(snip).fileName().startsWith("Snip_")) << snip.toStdString();
    EXPECT_TRUE(snip.endsWith(".png"));
    EXPECT_EQ(QImage(snip).convertToFormat(QImage::Format_ARGB32), image);

    // Text: two saves in one second give two files.
    QGuiApplication::clipboard()->setText("line 1\nline 2\r\n");
    const QString one = save();
    const QString two = save();
    EXPECT_TRUE(QFileInfo(one).fileName().startsWith("Clip_"));
    EXPECT_NE(one, two);
    EXPECT_EQ(read_file(one), "line 1\r\nline 2\r\n");
    EXPECT_EQ(read_file(two), "line 1\r\nline 2\r\n");

    // Files copied in a file manager (with their paths as text too) are not saved.
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(env.root() + "/a.pdf")});
    files->setText(env.root() + "/a.pdf");
    QGuiApplication::clipboard()->setMimeData(files);
    EXPECT_TRUE(save().isEmpty());
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(save().isEmpty());
    EXPECT_EQ(QDir(CLIPBOARD_DIR()).entryList(QDir::Files).size(), 3);
}

} // namespace
