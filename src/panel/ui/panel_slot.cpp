/*
 * Keeps the floating panel to one per process through a three-state slot guarded by a mutex:
 * empty, a marker while the panel is being built, and the live panel. open_panel claims the slot
 * under the lock from any thread and posts the rest of its work to the GUI thread. Only the caller
 * that moves the slot from empty to marker builds the panel; other callers queue their callback
 * until the build ends, or act on the live panel at once. The panel's destroyed signal empties the
 * slot, so the next open builds a fresh panel.
 */
#include "panel/ui/panel_slot.h"

#include "core/config.h"

#include <QApplication>
#include <mutex>
#include <vector>

namespace corvane {

namespace {

enum class SlotState { None, Marker, Panel };

std::mutex _panel_lock;
SlotState g_state = SlotState::None;
QPointer<QWidget> _panel_instance;
// Read only under the lock; build_panel copies it out so the factory runs with the mutex released.
PanelFactory g_factory;
// What waits for the panel being built; touched on the GUI thread only.
std::vector<std::function<void(QWidget *)>> g_waiting;

// The list is swapped out before anything runs, so a callback that calls open_panel queues into a
// fresh list rather than the one being walked. With a null panel the callbacks are dropped without
// running.
void run_waiting(QWidget *panel)
{
    std::vector<std::function<void(QWidget *)>> waiting;
    waiting.swap(g_waiting);
    if (!panel)
        return;
    // Checked before each callback, because one callback may close the panel and the rest are then
    // skipped.
    QPointer<QWidget> guard(panel);
    for (const auto &then : waiting)
        if (guard)
            then(guard);
}

void clear_slot()
{
    std::lock_guard<std::mutex> guard(_panel_lock);
    g_state = SlotState::None;
    _panel_instance.clear();
}

void build_panel()
{
    PanelFactory factory;
    {
        std::lock_guard<std::mutex> guard(_panel_lock);
        factory = g_factory;
    }
    try {
        if (!factory)
            throw std::runtime_error("the floating panel is not part of this build");
        QWidget *panel = factory();
        if (!panel)
            throw std::runtime_error("the panel could not be created");
        {
            std::lock_guard<std::mutex> guard(_panel_lock);
            g_state = SlotState::Panel;
            _panel_instance = panel;
        }
        // A panel closed at any later time sends the slot back to empty, which lets open_panel
        // build again.
        QObject::connect(panel, &QObject::destroyed, [] { clear_slot(); });
        bring_to_front(panel);
        run_waiting(panel);
    } catch (const std::exception &e) {
        log(QStringLiteral("FloatingPanel error: ") + QString::fromUtf8(e.what()));
        // After a failure the slot returns to empty, so the next open_panel tries a new build
        // instead of waiting on a marker that will never clear.
        clear_slot();
        run_waiting(nullptr);
    }
}

} // namespace

void set_panel_factory(PanelFactory factory)
{
    std::lock_guard<std::mutex> guard(_panel_lock);
    g_factory = std::move(factory);
}

void open_panel() { open_panel({}); }

void open_panel(std::function<void(QWidget *)> then)
{
    bool build = false;
    {
        std::lock_guard<std::mutex> guard(_panel_lock);
        // Only this transition sets `build`, so two threads opening at once start a single build.
        if (g_state == SlotState::None) {
            g_state = SlotState::Marker;
            build = true;
        }
    }
    // Reached from other threads too: the front and the waiting list belong to the GUI
    // thread.
    QMetaObject::invokeMethod(
        qApp,
        [then = std::move(then), build] {
            // The builder queues its own callback first, so run_waiting hands it the new panel
            // together with any callbacks that were already waiting.
            if (build) {
                if (then)
                    g_waiting.push_back(then);
                build_panel();
                return;
            }
            QPointer<QWidget> open;
            {
                std::lock_guard<std::mutex> guard(_panel_lock);
                // The marker can still be set here when this call was posted before the builder's
                // own call (for example, by a second thread that posted first); the callback then
                // waits for the build.
                if (g_state == SlotState::Marker) {
                    if (then)
                        g_waiting.push_back(then);
                    return;
                }
                open = g_state == SlotState::Panel ? _panel_instance.data() : nullptr;
            }
            if (!open) {
                // The slot is empty because the panel closed between the claim and this call; the
                // recursive call claims the slot again and posts a new build.
                open_panel(then); // closed meanwhile: a new one
                return;
            }
            bring_to_front(open);
            if (then)
                then(open);
        },
        Qt::QueuedConnection);
}

void bring_to_front(QWidget *window)
{
    if (!window)
        return;
    // Only the minimised flag is removed, so a maximised window comes back maximised, and it is
    // marked active.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
}

QWidget *current_panel()
{
    std::lock_guard<std::mutex> guard(_panel_lock);
    return g_state == SlotState::Panel ? _panel_instance.data() : nullptr;
}

bool panel_slot_empty()
{
    std::lock_guard<std::mutex> guard(_panel_lock);
    return g_state == SlotState::None;
}

} // namespace corvane
