/*
 * Checks the clipboard paste tool, which reads a folder path from the clipboard, pins it and tells
 * the user the result in a message box. The fixture replaces the message box with a hook that
 * records every box and answers Ok, so each test can check the icon and text the user would see
 * without a dialog blocking. The first test also waits for the quick-access rebuild on a
 * background thread. The tests cover quoted text, a folder copied in a file manager, and
 * clipboards holding an image, a missing folder or only blank quotes.
 */
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "core/ui/message_box.h"
#include "core/worker.h"
#include "quickaccess/builder.h"
#include "quickaccess/ui/paste_tool.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

class PasteTool : public ::testing::Test {
protected:
    // Runs once, before the suite's first test: the clipboard needs an application object, and the
    // rebuild hook must be installed before a pin for the Local symlink to appear.
    static void SetUpTestSuite()
    {
        ensure_application();
        install_quick_access_rebuild();
    }
    void SetUp() override
    {
        // The lambda captures this fixture's vector, so TearDown removes the hook before the
        // fixture is destroyed.
        set_message_box_hook([this](const ShownBox &b) {
            boxes.push_back(b);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override { set_message_box_hook(nullptr); }
    std::vector<ShownBox> boxes;
    // A fresh temporary environment for each test, so the config starts with no pins and the
    // expected pin lists are exact.
    TempAppEnv env;
};

TEST_F(PasteTool, PinsAQuotedFolderPath)
{
    const QString dir = env.make_dir("work/Site A");
    // Leading spaces, the quotes and the trailing newline are all expected to come off, leaving
    // exactly dir as the pinned path.
    QGuiApplication::clipboard()->setText("  \"" + dir + "\"\n");
    handle_paste_arg();
    EXPECT_EQ(pinned_paths(load_config()), QStringList({dir}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].caption, "Corvane by Mereholt");
    EXPECT_EQ(boxes[0].text, "Pinned to Corvane:\n\n" + dir);
    // The quick-access folder is rebuilt off the GUI thread; the tool's exit waits for it.
    ASSERT_TRUE(wait_background_idle(5000));
    // The link is named after the folder's last segment, "Site A", and points at the full path.
    EXPECT_EQ(QFileInfo(CORVANE_DIR() + "/Local/Site A").symLinkTarget(), dir);

    // Single quotes inside double quotes come off too.
    const QString other = env.make_dir("work/B");
    QGuiApplication::clipboard()->setText("\"'" + other + "'\"");
    handle_paste_arg();
    // A second pin is appended after the first rather than replacing it.
    EXPECT_EQ(pinned_paths(load_config()), QStringList({dir, other}));
}

TEST_F(PasteTool, PinsAFolderCopiedInAFileManager)
{
    // File managers offer a copied folder as a file:// address, and its path as text.
    const QString dir = env.make_dir("work/Déjà vu");
    // Ownership passes to the clipboard in setMimeData, so the test does not delete it.
    auto *copied = new QMimeData;
    copied->setUrls({QUrl::fromLocalFile(dir)});
    copied->setText(QStringLiteral("x-special/nautilus-clipboard\ncopy\n") +
                    QUrl::fromLocalFile(dir).toString());
    QGuiApplication::clipboard()->setMimeData(copied);
    handle_paste_arg();
    EXPECT_EQ(pinned_paths(load_config()), QStringList({dir}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Pinned to Corvane:\n\n" + dir);
}

TEST_F(PasteTool, ImageOnlyNotAFolderOrBlank)
{
    // When the clipboard holds no text, the box is Information with a hint. Text that names no
    // folder gets a Warning instead.
    auto *image_only = new QMimeData;
    image_only->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(image_only);
    handle_paste_arg();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].text, "Copy a folder path to the clipboard first, then double-click this.");

    QGuiApplication::clipboard()->setText("C:\\Not\\Here");
    handle_paste_arg();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[1].text, "Clipboard does not contain a valid folder path:\n\nC:\\Not\\Here");

    // Only spaces and quotes: nothing is left after stripping, so no box is added (the count stays
    // at 2) and nothing is pinned.
    QGuiApplication::clipboard()->setText("  \"\"  ");
    handle_paste_arg();
    EXPECT_EQ(boxes.size(), 2u); // blank after stripping: no message
    EXPECT_TRUE(pinned_paths(load_config()).isEmpty());
}

} // namespace
