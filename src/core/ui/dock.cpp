#include "core/ui/dock.h"

#include "core/lifecycle.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace corvane {

void _dock_window_to_corvane_panel(QWidget *window, int width, int height)
{
    if (!window)
        return;
    const QRect target = dock_target_for_panel(width, height);
    window->setGeometry(target);
    QApplication::processEvents();
    QPointer<QWidget> guard(window);
    QTimer::singleShot(10, window, [guard, target] {
        if (guard && guard->geometry() != target)
            guard->setGeometry(target);
    });
}

} // namespace corvane
