#include "panel/ui/panel_slot.h"

#include "core/config.h"

#include <QApplication>
#include <mutex>

namespace corvane {

namespace {

enum class SlotState { None, Marker, Panel };

std::mutex _panel_lock;
SlotState g_state = SlotState::None;
QPointer<QWidget> _panel_instance;
PanelFactory g_factory;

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
        QObject::connect(panel, &QObject::destroyed, [] { clear_slot(); });
    } catch (const std::exception &e) {
        log(QStringLiteral("FloatingPanel error: ") + QString::fromUtf8(e.what()));
        clear_slot();
    }
}

} // namespace

void set_panel_factory(PanelFactory factory)
{
    std::lock_guard<std::mutex> guard(_panel_lock);
    g_factory = std::move(factory);
}

void open_panel()
{
    {
        std::lock_guard<std::mutex> guard(_panel_lock);
        if (g_state != SlotState::None)
            return;
        g_state = SlotState::Marker;
    }
    QMetaObject::invokeMethod(qApp, &build_panel, Qt::QueuedConnection);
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
