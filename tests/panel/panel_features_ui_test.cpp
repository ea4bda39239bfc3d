/*
 * UI tests of the floating panel as the tray builds it, under Qt's offscreen platform. They cover
 * the right-click menu on the pins background (eye rest switch, look-away overlay, pin sharing,
 * exit), the help action's browser, message-box and log paths, the tile action without an X11
 * session, and pixel checks of draw_tile_glyph. Hooks for launches, boxes, dialogs and
 * applications answer everything that would reach the desktop. The PanelUi fixture installs tray
 * services before building the panel, and clears its hooks and eye-rest state on destruction so
 * the next test starts with eye rest off.
 */
#include "app/wiring.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/locations.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "panel/eye_flag.h"
#include "panel/eye_rest.h"
#include "panel/fake_window_system.h"
#include "panel/ui/eye_rest_ui.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/panel_menu.h"
#include "panel/ui/tiling_ui.h"
#include "platform/opener.h"
#include "tray/ui/tray_icon.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QWindow>
#include <gtest/gtest.h>
#include <mutex>

using namespace corvane;
using namespace corvane::test;

namespace {

// The panel as the tray opens it and, when given, with an export of the shared pins.
class PanelUi : public ::testing::Test {
protected:
    // Order matters here. The eye-rest setting is reset before the tray services read it. The
    // extensions are read after install_tray_services and then changed, so the share socket is
    // laid over whatever the tray filled in.
    PanelUi()
    {
        ensure_application();
        seed_eye_saver(Json::object());
        install_tray_services(); // the sockets as the program fills them
        PanelExtensions ext = panel_extensions();
        // with_share is static and read here, in the constructor, so PanelUiWithSharing must set
        // it in SetUpTestSuite, before any fixture object is built.
        if (with_share)
            ext.share_my_pins = [this](FloatingPanel &) {
                ++shared;
            };
        set_panel_extensions(ext);
        // The cast assumes make_floating_panel builds a FloatingPanel.
        panel = static_cast<FloatingPanel *>(make_floating_panel());
        // Gives the panel's queued setup 50 ms of event loop before the test body runs.
        spin(50);
    }
    ~PanelUi() override
    {
        // The hooks are cleared before the panel is deleted, and the extensions are reset
        // afterwards, so no later test inherits this test's answers or sockets.
        set_message_box_hook({});
        set_launch_hook({});
        delete panel;
        set_panel_extensions({});
        seed_eye_saver(Json::object());
    }

    QCheckBox *eye_box() const { return panel->findChild<QCheckBox *>(QStringLiteral("eye")); }
    QWidget *overlay() const { return panel->findChild<QWidget *>(QStringLiteral("eye-overlay")); }

    // Right-click on the pins list's background, where the menu belongs.
    QMenu *open_menu()
    {
        // The press goes to the scroll area's viewport at 5,5, the empty background, rather than
        // to a row widget.
        QWidget *background = panel->pins_area()->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5),
                          background->mapToGlobal(QPointF(5, 5)), Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        QApplication::sendEvent(background, &press);
        // sendEvent is synchronous, so a menu the press opened is already visible when shown_menu
        // looks for it.
        return shown_menu();
    }
    QMenu *shown_menu() const
    {
        // A closed menu lingers until the event loop deletes it.
        for (QMenu *menu : panel->findChildren<QMenu *>(QStringLiteral("panel-menu")))
            if (menu->isVisible())
                return menu;
        return nullptr;
    }
    QAction *entry(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QByteArray log_text() const { return read_file(LOG_FILE()); }

    // Shared by every fixture object. The subclass flips it only for its own suite and then
    // restores it.
    inline static bool with_share = false;
    TempAppEnv env;
    FloatingPanel *panel = nullptr;
    // Counts calls to the share_my_pins socket that the constructor installs when with_share is
    // set.
    int shared = 0;
};

TEST_F(PanelUi, TheMenuCarriesEyeRestAndPinSharing)
{
    QMenu *menu = open_menu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("--") : a->text());
    QStringList expected{"👁  Eye Rest (20-20-20)", "👁  Look away now", "--",
                         "📤  Share my pins…", "📥  Import shared pins…"};
    // Without a tray host (as here) the panel's menu is the way to end the program.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        expected << "--"
                 << "Exit Corvane";
    EXPECT_EQ(texts, expected);
    QAction *rest = entry(menu, "👁  Eye Rest (20-20-20)");
    EXPECT_TRUE(rest->isCheckable());
    EXPECT_FALSE(rest->isChecked());

    // The entry and the check box are one switch.
    rest->trigger();
    // Triggering the checkable entry checks the panel's eye box, turns on the saved setting and
    // leaves eye-rest work pending.
    EXPECT_TRUE(eye_box()->isChecked());
    EXPECT_TRUE(get_eye_saver());
    EXPECT_TRUE(panel_eye_rest(*panel)->work_pending());
    menu->close();
    // Lets the closed menu be deleted before a new one is opened.
    spin(10);
    menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(entry(menu, "👁  Eye Rest (20-20-20)")->isChecked());
    menu->close();
    // Clicking the box turns the setting off, and a freshly opened menu's entry follows it.
    eye_box()->click();
    EXPECT_FALSE(get_eye_saver());
    menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(entry(menu, "👁  Eye Rest (20-20-20)")->isChecked());

    // The menu's import reaches the pin-sharing feature: it asks for a pin-set file.
    QStringList asked;
    // Answers every chooser with nullopt, as a cancel, so the import stops after asking once and
    // its title can be checked.
    set_dialog_hook([&](const DialogRequest &r) -> std::optional<QString> {
        asked << r.title;
        return std::nullopt;
    });
    entry(menu, "📥  Import shared pins…")->trigger();
    spin(50);
    set_dialog_hook({});
    EXPECT_EQ(asked, QStringList{"Import shared pins"});
    menu->close();

    // Buttons and labels keep their own right-click.
    QPushButton *help = nullptr;
    for (QPushButton *b : panel->findChildren<QPushButton *>())
        if (b->text() == "?")
            help = b;
    ASSERT_NE(help, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), help->mapToGlobal(QPointF(2, 2)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // A right-click on a button does not reach the background handler, so no panel menu becomes
    // visible.
    QApplication::sendEvent(help, &press);
    EXPECT_EQ(shown_menu(), nullptr);
}

class PanelUiWithSharing : public PanelUi {
protected:
    // Runs before any test of this suite builds its fixture, which is what makes the constructor
    // install the share socket.
    static void SetUpTestSuite() { with_share = true; }
    static void TearDownTestSuite() { with_share = false; }
};

TEST_F(PanelUiWithSharing, ShareMyPinsReachesItsSocket)
{
    QMenu *menu = open_menu();
    ASSERT_NE(menu, nullptr);
    entry(menu, "📤  Share my pins…")->trigger();
    // The socket runs synchronously from the trigger, with no spin needed.
    EXPECT_EQ(shared, 1);
}

TEST_F(PanelUi, LookAwayNowCoversThePanelUntilAClick)
{
    panel->resize(300, 600);
    QMenu *menu = open_menu();
    ASSERT_NE(menu, nullptr);
    entry(menu, "👁  Look away now")->trigger();
    menu->close();
    QWidget *cover = overlay();
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(cover->isVisible());
    // The overlay covers exactly the panel's rect, and the panel is put on top for the break.
    EXPECT_EQ(cover->geometry(), panel->rect());
    EXPECT_TRUE(panel->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(log_text().contains("eye: break fired"));

    // It follows the panel's size, and paints white first, black in the next half second.
    panel->resize(320, 640);
    spin(20);
    EXPECT_EQ(cover->geometry(), panel->rect());
    QImage shot = cover->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(3, 3)), QColor(Qt::white));
    // 600 ms takes the overlay past the half second in which it turns from white to black.
    spin(600);
    shot = cover->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(3, 3)), QColor(Qt::black));

    QMouseEvent click(QEvent::MouseButtonPress, QPointF(50, 50),
                      cover->mapToGlobal(QPointF(50, 50)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(cover, &click);
    spin(20);
    // findChild returns null, so the overlay is deleted rather than hidden.
    EXPECT_EQ(overlay(), nullptr);
    // The user had not chosen on-top: it goes back.
    EXPECT_FALSE(panel->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // Eye rest itself is off in this test, so a manual break leaves no cycle pending afterwards.
    EXPECT_FALSE(panel_eye_rest(*panel)->work_pending()); // eye rest is off: no cycle
}

TEST_F(PanelUi, HelpOpensTheFreshPageInTheBrowser)
{
    // The hook and the launched() helper lock the same mutex around launches. boxes is read
    // without it.
    std::mutex m;
    QList<Launch> launches;
    bool browser_works = true;
    set_launch_hook([&](const Launch &l) {
        std::lock_guard<std::mutex> g(m);
        launches << l;
        return browser_works;
    });
    QList<ShownBox> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    set_message_box_hook([&](const ShownBox &b) {
        boxes << b;
        return answer;
    });
    auto launched = [&] {
        std::lock_guard<std::mutex> g(m);
        return launches.size();
    };

    panel_extensions().open_help(*panel);
    // Opening help is asynchronous, so the test waits up to 5 s for the single launch.
    ASSERT_TRUE(spin_until([&] { return launched() == 1; }, 5000));
    EXPECT_EQ(launches[0].how, "document");
    // The page is opened as a document, straight from the app-data folder, and no .tmp is left
    // beside it.
    EXPECT_EQ(launches[0].target, APPDATA_DIR() + "/help.html");
    EXPECT_TRUE(read_file(APPDATA_DIR() + "/help.html").contains(HELP_URL));
    EXPECT_FALSE(QFileInfo::exists(APPDATA_DIR() + "/help.html.tmp"));

    // No browser: the box points to the log, which says why.
    browser_works = false;
    panel_extensions().open_help(*panel);
    ASSERT_TRUE(spin_until([&] { return !boxes.isEmpty(); }, 5000));
    EXPECT_EQ(boxes[0].caption, "Corvane - Help");
    EXPECT_EQ(boxes[0].text, "Couldn't open the help page. See corvane.log for details.");
    EXPECT_TRUE(log_text().contains("_open_help error: could not start the program for"));
    // A failed launch writes one error line to the log and shows one box.
    EXPECT_EQ(log_text().count("_open_help error"), 1);

    // The page cannot be written: the same box, and the reason in the log.
    boxes.clear();
    browser_works = true;
    // Blocks the temporary file. The box is checked with no spin, so this failure is reported
    // before open_help returns.
    QDir().mkpath(APPDATA_DIR() + "/help.html.tmp/in-the-way");
    panel_extensions().open_help(*panel);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, "Corvane - Help");
    EXPECT_TRUE(log_text().contains("_open_help error: cannot write"));

    // Nothing here shows web pages: said, with the page offered in its folder.
    QDir(APPDATA_DIR() + "/help.html.tmp").removeRecursively();
    boxes.clear();
    launches.clear();
    // Reports that no application opens the page. Answering Open then reveals the page in its
    // folder instead of opening it.
    set_application_hook([](const QString &) { return false; });
    answer = QMessageBox::Open;
    panel_extensions().open_help(*panel);
    ASSERT_TRUE(spin_until([&] { return launched() == 1; }, 5000));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("No web browser is set up to show the help page.\n\n"
                                            "You can show the page in its folder instead, or "
                                            "read it online at %1.")
                                 .arg(HELP_URL));
    EXPECT_EQ(launches[0].how, "reveal");
    EXPECT_EQ(launches[0].target, APPDATA_DIR() + "/help.html");
    EXPECT_TRUE(log_text().contains("_open_help error: no application opened"));
    set_application_hook(nullptr);
}

TEST_F(PanelUi, ATileClickWithoutAWindowSaysWhatToDo)
{
    QList<ShownBox> boxes;
    set_message_box_hook([&](const ShownBox &b) {
        boxes << b;
        return QMessageBox::Ok;
    });
    panel_extensions().tile(*panel, QStringLiteral("left"));
    ASSERT_EQ(boxes.size(), 1);
    // Expects an em dash in this caption. The help box's caption uses a hyphen.
    EXPECT_EQ(boxes[0].caption, "Corvane — Tile");
    // This session has no X11 window system (offscreen), so it says that.
    EXPECT_TRUE(boxes[0].text.startsWith("Tiling needs an X11 session"))
        << boxes[0].text.toStdString();
}

TEST(TileGlyphPainting, PixelsOfTheAmberAndLimeSlots)
{
    ensure_application();
    const ThemePalette pal = get_theme_palette(QStringLiteral("dark"));
    // A 26x18 image is pre-filled with btn_bg, so any pixel the glyph leaves alone reads as the
    // empty colour.
    auto render = [&](const char *layout) {
        QImage img(26, 18, QImage::Format_RGB32);
        img.fill(QColor(pal.btn_bg));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing); // as the tile strip hands it over
        draw_tile_glyph(p, QRectF(0, 0, 26, 18), QString::fromLatin1(layout), pal);
        return img;
    };
    // Colours are compared as hex names so a mismatch prints readably.
    auto colour = [](const QImage &img, int x, int y) {
        return QColor(img.pixel(x, y)).name();
    };
    const QString amber = QColor(pal.orange).name(), lime = QColor(pal.green).name(),
                  outline = QColor(pal.fg_muted).name(), empty = QColor(pal.btn_bg).name();

    QImage left = render("left");
    // In "left", 2,2 and 24,16 lie on the outer outline, 13,9 on the slot's right edge, the left
    // half is amber, and 18,9 in the right half stays empty. 1,1 lies outside the outline.
    EXPECT_EQ(colour(left, 2, 2), outline);
    EXPECT_EQ(colour(left, 24, 16), outline);
    EXPECT_EQ(colour(left, 13, 9), outline); // the slot's own edge
    EXPECT_EQ(colour(left, 5, 9), amber);
    EXPECT_EQ(colour(left, 12, 15), amber);
    EXPECT_EQ(colour(left, 18, 9), empty);
    EXPECT_EQ(colour(left, 1, 1), empty);

    QImage side = render("side");
    // "side" has an amber slot left and a lime slot right, with an outline at x 17 between them.
    EXPECT_EQ(colour(side, 10, 9), amber);
    EXPECT_EQ(colour(side, 17, 9), outline);
    EXPECT_EQ(colour(side, 20, 9), lime);

    QImage quad = render("quad");
    // "quad" fills only the top-left quarter with amber. The bottom-left quarter stays empty.
    EXPECT_EQ(colour(quad, 6, 5), amber);
    EXPECT_EQ(colour(quad, 6, 12), empty);
}

} // namespace
