#pragma once
// A panel in a temporary home with the pinned-file and shared-pin sections installed, and
// every box, chooser and program start answered by the test.

#include "common/test_env.h"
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
#include <mutex>

namespace corvane::test {

class PanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "panel_ui_tests";
        static char *argv[] = {name, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
    }

    void SetUp() override
    {
        PanelExtensions ext;
        ext.pin_a_file = &pin_a_file;
        ext.add_pinned_files = &add_pinned_files;
        ext.shared_header = &shared_header;
        ext.shared_pin_menu = &show_shared_pin_menu;
        ext.share_my_pins = &share_my_pins;
        ext.import_shared_pins = [](FloatingPanel &p) {
            import_shared_pins(p);
        };
        set_panel_extensions(std::move(ext));
        set_message_box_hook([this](const ShownBox &box) {
            boxes.push_back(box);
            if (answers.empty())
                return QMessageBox::Ok;
            const auto a = answers.front();
            answers.pop_front();
            return a;
        });
        set_dialog_hook([this](const DialogRequest &request) -> std::optional<QString> {
            requests.push_back(request);
            if (replies.empty())
                return std::nullopt;
            const auto r = replies.front();
            replies.pop_front();
            return r;
        });
        set_launch_hook([this](const Launch &l) {
            std::lock_guard<std::mutex> guard(launch_mutex);
            launches.push_back(l.how + QLatin1Char(' ') + l.target);
            return true;
        });
        panel = std::make_unique<FloatingPanel>();
    }

    void TearDown() override
    {
        panel.reset();
        set_message_box_hook({});
        set_dialog_hook({});
        set_launch_hook({});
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

    QStringList launched()
    {
        std::lock_guard<std::mutex> guard(launch_mutex);
        return launches;
    }

    QString last_box_text() const { return boxes.empty() ? QString() : boxes.back().text; }

    TempAppEnv env;
    std::unique_ptr<FloatingPanel> panel;
    std::vector<ShownBox> boxes;
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<DialogRequest> requests;
    std::deque<std::optional<QString>> replies;
    std::mutex launch_mutex;
    QStringList launches;
};

} // namespace corvane::test
