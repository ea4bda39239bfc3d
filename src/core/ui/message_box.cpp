#include "core/ui/message_box.h"

#include "core/locations.h"
#include "core/ui/dock.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QIcon>
#include <mutex>

namespace corvane {

namespace {
std::mutex g_hook_mutex;
MessageBoxHook g_hook;

// A message box sizes itself to its text only as it is shown: placed then.
class Box : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        place_shown_dialog(this, parentWidget());
    }
};
} // namespace

void set_message_box_hook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_hook = std::move(hook);
}

QMessageBox::StandardButton show_message_box(QMessageBox::Icon icon, const QString &caption,
                                             const QString &text,
                                             QMessageBox::StandardButtons buttons, QWidget *parent,
                                             const ButtonTexts &button_texts)
{
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook({icon, caption, text, button_texts});
    Box box(icon, caption, text, buttons, parent);
    for (const auto &[button, label] : button_texts)
        if (QAbstractButton *b = box.button(button))
            b->setText(label);
    // A themed window's style sheet reaches the box (its light text) but its palette does
    // not (the light background): give the box the window's colours too, so it stays
    // readable.
    if (parent)
        box.setPalette(parent->window()->palette());
    if (QFileInfo::exists(ICON_PATH()))
        box.setWindowIcon(QIcon(ICON_PATH()));
    return QMessageBox::StandardButton(box.exec());
}

} // namespace corvane
