/*
 * The PanelTest fixture. SetUp installs extensions with only the pin sockets filled, then a dialog
 * hook that records each request and answers from replies in order, cancelling once replies is
 * empty. It then installs the launch log and builds the panel last, so the panel sees all of them.
 * TearDown destroys the panel first, while the hooks still exist, and then removes them. Message
 * boxes are answered through box, and boxes and answers are references into it.
 */
#pragma once
// A panel in a temporary home with the pinned-file and shared-pin sections installed, and
// every box, chooser and program start answered by the test.

#include "common/launch_log.h"
#include "common/test_env.h"
#include "common/ui_test_env.h"
#include "core/config.h"
#include "core/ui/dialogs.h"
#include "core/ui/message_box.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/panel_extensions.h"
#include "panel/ui/pinned_files.h"
#include "panel/ui/shared_pins.h"
#include "platform/opener.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

namespace corvane::test {

class PanelTest : public ::testing::Test {
protected:
    // One application object serves the whole suite.
    static void SetUpTestSuite() { ensure_application(); }

    void SetUp() override
    {
        PanelExtensions ext;
        fill_pin_sockets(ext);
        set_panel_extensions(std::move(ext));
        set_dialog_hook([this](const DialogRequest &request) -> std::optional<QString> {
            requests.push_back(request);
            if (replies.empty())
                return std::nullopt;
            const auto r = replies.front();
            replies.pop_front();
            return r;
        });
        launches.install();
        panel = std::make_unique<FloatingPanel>();
    }

    void TearDown() override
    {
        // The panel goes first, so nothing it does while being destroyed meets a removed hook.
        panel.reset();
        set_dialog_hook({});
        LaunchLog::uninstall();
        set_panel_extensions({});
    }

    QStringList button_texts()
    {
        QApplication::processEvents(); // the previous rows are deleted later
        QStringList out;
        for (QPushButton *b : panel->pins_area()->widget()->findChildren<QPushButton *>())
            if (b->isVisibleTo(panel.get()))
                out << b->text();
        return out;
    }

    // "how target" of each start asked for.
    QStringList launched() const
    {
        QStringList out;
        for (const Launch &l : launches.all())
            out << l.how + QLatin1Char(' ') + l.target;
        return out;
    }

    QString last_box_text() const { return box.last_text(); }

    TempAppEnv env;
    BoxAnswers box;
    // These references bind to box's members, which works because box is declared, and so
    // constructed, just before them.
    std::vector<ShownBox> &boxes = box.boxes;
    std::deque<QMessageBox::StandardButton> &answers = box.answers;
    std::unique_ptr<FloatingPanel> panel;
    std::vector<DialogRequest> requests;
    std::deque<std::optional<QString>> replies;
    LaunchLog launches;
};

} // namespace corvane::test
