#pragma once
// Message boxes of every tool and window, with a seam so dialog flows run in tests
// without a person: while a hook is set, boxes are handed to it instead of being shown,
// and its return value is the button pressed.

#include <QMessageBox>
#include <QString>
#include <functional>
#include <map>

namespace corvane {

// Buttons whose text is not the standard one ("Show in folder" on the Open button).
using ButtonTexts = std::map<QMessageBox::StandardButton, QString>;

struct ShownBox {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    ButtonTexts button_texts = {};
};

using MessageBoxHook = std::function<QMessageBox::StandardButton(const ShownBox &)>;

QMessageBox::StandardButton show_message_box(QMessageBox::Icon icon, const QString &caption,
                                             const QString &text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             QWidget *parent = nullptr,
                                             const ButtonTexts &button_texts = {});

void set_message_box_hook(MessageBoxHook hook);

} // namespace corvane
