/*
 * Ends the tool processes cleanly. hand_to_desktop adds each open it starts to g_pending and
 * removes it in the completion callback, after offer_show_in_folder. run_until_closed waits for
 * the window to be destroyed, then polls the count every 20 ms for at most MAX_WAIT_MS.
 * flat_button builds the tools' buttons.
 */
#include "bim/ui/tool_session.h"

#include "core/open_async.h"
#include "core/ui/open_feedback.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>

namespace corvane {

namespace {
std::atomic<int> g_pending{0};
constexpr int MAX_WAIT_MS = 10000;
} // namespace

void hand_to_desktop(const QString &path, bool folder, const QString &operation)
{
    g_pending.fetch_add(1);
    // The tool ends once this has run: a copy nothing can open is said before it does.
    auto done = [operation](const OpenOutcome &outcome) {
        offer_show_in_folder(nullptr, outcome, operation);
        g_pending.fetch_sub(1);
    };
    // qApp is the context, so the callback still runs after the tool's window is gone.
    if (folder)
        open_folder_async(path, qApp, operation, done);
    else
        open_async(path, qApp, operation, done);
}

void run_until_closed(QWidget *window)
{
    QEventLoop loop;
    QPointer<QWidget> guard(window);
    // A null window skips the first loop and goes straight to the wait.
    if (guard) {
        QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (g_pending.load() == 0)
        return;
    QTimer poll;
    int waited = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // waited adds up timer intervals, not measured time.
        waited += poll.interval();
        if (g_pending.load() == 0 || waited >= MAX_WAIT_MS)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
}

QPushButton *flat_button(const QString &text, const char *object_name, const QFont &font,
                         const QString &style_sheet)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(object_name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(font);
    button->setStyleSheet(style_sheet);
    return button;
}

} // namespace corvane
