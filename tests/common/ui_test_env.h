#pragma once
// For tests of windows: one QApplication per test executable, and message boxes answered by
// the test (recorded, with queued answers; Ok when none is queued).

#include "core/theme.h"
#include "core/ui/message_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QLayout>
#include <QStyleOptionButton>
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

// What a check box looks like on the screen, read from the pixels of its window: the tick
// against the box it sits in, and the box (its fill when ticked, its outline when not)
// against the background beside it.
struct CheckBoxPixels {
    double tick = 0;     // strongest contrast of a pixel in a ticked box against its fill
    int tick_pixels = 0; // pixels at 3:1 or more against the fill
    double box = 0;      // box against the background
};

inline CheckBoxPixels check_box_pixels(QCheckBox *check)
{
    QWidget *window = check->window();
    // Rows added a moment ago (perhaps inside a scroll area): every layout on the way up is
    // brought up to date, and what that posted is handled, before the window is painted.
    for (int pass = 0; pass < 4; ++pass) {
        for (QWidget *w = check; w; w = w->parentWidget())
            if (w->layout())
                w->layout()->activate();
        QApplication::processEvents();
    }
    const QImage image = window->grab().toImage();
    QStyleOptionButton option;
    option.initFrom(check);
    option.state |= check->isChecked() ? QStyle::State_On : QStyle::State_Off;
    QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    box.translate(check->mapTo(window, QPoint(0, 0)));
    auto hex = [&](int x, int y) {
        return image.pixelColor(x, y).name();
    };
    const QString background = hex(std::max(0, box.left() - 3), box.center().y());
    CheckBoxPixels out;
    if (check->isChecked()) {
        const QString fill = hex(box.left() + 2, box.top() + 2);
        out.box = corvane::contrast_ratio(fill, background);
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const double c = corvane::contrast_ratio(hex(x, y), fill);
                out.tick = std::max(out.tick, c);
                out.tick_pixels += c >= 3.0;
            }
    } else {
        for (int y = box.top(); y <= box.bottom(); ++y)
            out.box = std::max(out.box, corvane::contrast_ratio(hex(box.left(), y), background));
    }
    return out;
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
