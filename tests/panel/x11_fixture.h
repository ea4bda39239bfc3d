#pragma once
// A test on a private X display of its own (Xvfb, openbox, a dock) with the program's
// application object on it; message boxes are recorded instead of waiting for a person,
// and none may be left at the end.

#include "app/wiring.h"
#include "common/test_env.h"
#include "core/ui/message_box.h"
#include "panel/ui/floating_panel.h"
#include "panel/x_session.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace corvane::test {

class OnXDisplay : public ::testing::Test {
protected:
    explicit OnXDisplay(QSize screen = QSize(1600, 1000)) : x(screen) {}

    void SetUp() override
    {
        if (!x.ok()) {
            if (!x.skip_reason().isEmpty())
                GTEST_SKIP() << x.skip_reason().toStdString();
            FAIL() << x.error().toStdString();
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        start_app();
        set_message_box_hook([this](const ShownBox &box) {
            boxes << box.text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        set_message_box_hook({});
        delete panel;
        app.reset();
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
    }

    void start_app()
    {
        app.reset();
        static int argc = 1;
        static char name[] = "panel_x11_tests";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }

    // The panel as the tray opens it, with every socket the program fills, once the window
    // manager has framed it.
    void open_panel()
    {
        install_tray_services();
        panel = static_cast<FloatingPanel *>(make_floating_panel());
        ASSERT_TRUE(spin_until([&] { return !x.frame_of(panel->winId()).isNull(); }, 5000));
    }

    TempAppEnv env;
    XSession x;
    std::unique_ptr<QApplication> app;
    FloatingPanel *panel = nullptr;
    QStringList boxes;
};

} // namespace corvane::test
