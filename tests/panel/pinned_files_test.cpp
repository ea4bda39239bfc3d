/*
 * Drives the panel's pinned-file actions through the PanelTest fixture. The queued replies and
 * answers respond to the panel's dialogs, while requests, boxes and launched() record what the
 * panel asked, showed and opened. Each change is checked both in the saved configuration and in
 * the row texts the panel shows.
 */
#include "panel_fixture.h"

#include "core/pins.h"

#include <QFile>
#include <QMouseEvent>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST_F(PanelTest, PinLabelAndUnpinKeepConfigAndPanelInStep)
{
    const QString plan = env.root() + "/docs/Plan.pdf";
    write_file(plan, "%PDF");
    replies.push_back(plan);
    // Consumes the queued path as the answer to the file dialog.
    pin_a_file(*panel);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Select a file to pin to Corvane");
    EXPECT_EQ(pinned_file_paths(load_config()), QStringList({plan}));
    EXPECT_TRUE(button_texts().contains("  📌 Pinned Files"));
    EXPECT_TRUE(button_texts().contains("  📄  Plan.pdf"));

    // Same file in another letter case: refused, nothing added.
    replies.push_back(env.root() + "/DOCS/plan.PDF");
    // The duplicate check ignores letter case, so the different-case path is refused.
    pin_a_file(*panel);
    EXPECT_EQ(last_box_text(), "That file is already pinned.");
    EXPECT_EQ(pinned_file_paths(load_config()).size(), 1);

    // The label is trimmed before it is stored.
    replies.push_back(QString("  Site plan  "));
    rename_file_pin(*panel, plan, false);
    EXPECT_EQ(requests.back().title, "Label file");
    EXPECT_EQ(requests.back().prompt, "Display name (leave blank to use the real filename):");
    EXPECT_EQ(pinned_file_label(load_config(), plan), QString("Site plan"));
    EXPECT_TRUE(button_texts().contains("  📄  Site plan"));
    // Passing true clears the label, and the row falls back to the file's real name.
    rename_file_pin(*panel, plan, true);
    EXPECT_EQ(pinned_file_label(load_config(), plan), std::nullopt);
    EXPECT_TRUE(button_texts().contains("  📄  Plan.pdf"));

    // Names are cut at 30 characters (code points) to 28 and an ellipsis.
    Json config = load_config();
    // Thirty characters fit as they are, while thirty-one are cut to twenty-eight plus an
    // ellipsis.
    add_pinned_file(config, "/d/" + QString(30, 'a'));
    add_pinned_file(config, "/d/" + QString(31, 'b'));
    save_config(config);
    panel->populate();
    EXPECT_TRUE(button_texts().contains("  📄  " + QString(30, 'a')));
    EXPECT_TRUE(button_texts().contains("  📄  " + QString(28, 'b') + QChar(0x2026)));

    // Unpinning matches paths case-insensitively, and removing the last file also removes the
    // section header.
    unpin_file(*panel, plan.toUpper());
    unpin_file(*panel, "/d/" + QString(30, 'a'));
    unpin_file(*panel, "/d/" + QString(31, 'b'));
    EXPECT_TRUE(pinned_file_paths(load_config()).isEmpty());
    EXPECT_FALSE(button_texts().contains("  📌 Pinned Files"));
}

TEST_F(PanelTest, OpeningRevealsLaunchersAndWarnsAboutMissingFiles)
{
    const QString doc = env.root() + "/f/report.pdf";
    const QString desktop = env.root() + "/f/tool.desktop";
    const QString script = env.root() + "/f/run-me";
    write_file(doc, "%PDF");
    write_file(desktop, "[Desktop Entry]\nExec=sh\n");
    write_file(script, "#!/bin/sh\necho hi\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
    const QString gone = env.root() + "/f/moved.pdf";
    Json config = load_config();
    for (const QString &p : {doc, desktop, script, gone})
        add_pinned_file(config, p);
    save_config(config);

    // A .desktop file and an executable script are revealed rather than run, and only the PDF is
    // opened as a document.
    for (const QString &p : {doc, desktop, script})
        open_pinned_file(*panel, p);
    // Opening happens asynchronously, so the test spins the event loop until three launches are
    // recorded and prints them if it times out.
    ASSERT_TRUE(spin_until([&] { return launched().size() == 3; }, 5000))
        << launched().join("|").toStdString();
    EXPECT_TRUE(launched().contains("document " + doc));
    EXPECT_TRUE(launched().contains("reveal " + desktop));
    EXPECT_TRUE(launched().contains("reveal " + script));

    // A missing file gets a warning but stays pinned, and nothing new is launched.
    open_pinned_file(*panel, gone);
    ASSERT_TRUE(spin_until([&] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(boxes.back().caption, "Corvane");
    EXPECT_EQ(boxes.back().icon, QMessageBox::Warning);
    EXPECT_EQ(last_box_text(), "That file can't be found. It may have moved.");
    EXPECT_TRUE(pinned_file_paths(load_config()).contains(gone));
    EXPECT_EQ(launched().size(), 3);

    // On a share that is not mounted here: not "missing", and not "not responding" either.
    open_pinned_file(*panel, "\\\\nosuchserver\\projects\\plan.pdf");
    ASSERT_TRUE(spin_until([&] { return boxes.size() == 2; }, 5000));
    EXPECT_TRUE(last_box_text().startsWith("This file is on a share that isn't connected on this "
                                           "computer."))
        << last_box_text().toStdString();
}

TEST_F(PanelTest, RightClickOnARowIsNotABackgroundClick)
{
    int panel_menus = 0;
    PanelExtensions ext = panel_extensions();
    // Replaces the panel-menu hook with a counter, so the test can see whether a background
    // right-click reached it.
    ext.show_panel_menu = [&](FloatingPanel &, const QPoint &) {
        ++panel_menus;
    };
    set_panel_extensions(ext);
    Json config = load_config();
    add_pinned_file(config, env.root() + "/a.pdf");
    save_config(config);
    panel->resize(300, 600);
    panel->show();
    panel->populate();
    QApplication::processEvents();

    // Sends a synthetic right-button press straight to a widget at a local point.
    auto right_press = [](QWidget *w, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    };
    QPushButton *row = nullptr;
    for (QPushButton *b : panel->pins_area()->widget()->findChildren<QPushButton *>())
        if (b->text() == "  📄  a.pdf")
            row = b;
    ASSERT_TRUE(row);
    // The button ignores the right button and the press travels up to the list.
    right_press(row, QPoint(5, 5));
    // The press on the row button reaches the list but does not count as a background click.
    EXPECT_EQ(panel_menus, 0);
    QWidget *viewport = panel->pins_area()->viewport();
    // The point near the viewport's bottom lies below the only row, so this is a real background
    // click.
    right_press(viewport, QPoint(5, viewport->height() - 5));
    EXPECT_EQ(panel_menus, 1);
}

} // namespace
