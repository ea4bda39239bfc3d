#include "core/ui/message_box.h"

#include "core/locations.h"

#include <QFileInfo>
#include <QIcon>
#include <mutex>

namespace corvane {

namespace {
std::mutex g_hook_mutex;
MessageBoxHook g_hook;
} // namespace

void set_message_box_hook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_hook = std::move(hook);
}

QMessageBox::StandardButton show_message_box(QMessageBox::Icon icon, const QString &caption,
                                             const QString &text,
                                             QMessageBox::StandardButtons buttons, QWidget *parent)
{
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook({icon, caption, text});
    QMessageBox box(icon, caption, text, buttons, parent);
    // A box takes its parent's style sheet but, being a window, not its palette: a themed
    // window's light text would land on the default light box. Take both.
    if (parent)
        box.setPalette(parent->window()->palette());
    if (QFileInfo::exists(ICON_PATH()))
        box.setWindowIcon(QIcon(ICON_PATH()));
    return QMessageBox::StandardButton(box.exec());
}

} // namespace corvane
