#pragma once
// For tests of windows: one QApplication per test executable, and message boxes answered by
// the test (recorded, with queued answers; Ok when none is queued).

#include "core/ui/message_box.h"

#include <QApplication>
#include <deque>
#include <vector>

namespace corvane::test {

inline void ensure_application()
{
    static int argc = 1;
    static char name[] = "corvane_ui_test";
    static char *argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

class BoxAnswers {
public:
    BoxAnswers()
    {
        set_message_box_hook([this](const ShownBox &box) {
            boxes.push_back(box);
            if (answers.empty())
                return QMessageBox::Ok;
            const auto a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~BoxAnswers() { set_message_box_hook({}); }
    BoxAnswers(const BoxAnswers &) = delete;
    BoxAnswers &operator=(const BoxAnswers &) = delete;

    QString last_text() const { return boxes.empty() ? QString() : boxes.back().text; }

    std::vector<ShownBox> boxes;
    std::deque<QMessageBox::StandardButton> answers;
};

} // namespace corvane::test
