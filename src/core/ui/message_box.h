#pragma once
// Message boxes of every tool and window, with a seam so dialog flows run in tests
// without a person: while a hook is set, boxes are handed to it instead of being shown,
// and its return value is the button pressed.

#include <QMessageBox>
#include <QString>
#include <functional>

namespace corvane {

struct ShownBox {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
};

using MessageBoxHook = std::function<QMessageBox::StandardButton(const ShownBox &)>;

QMessageBox::StandardButton show_message_box(QMessageBox::Icon icon, const QString &caption,
                                             const QString &text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             QWidget *parent = nullptr);

void set_message_box_hook(MessageBoxHook hook);

} // namespace corvane
