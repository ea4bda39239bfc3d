#pragma once
// The settings window: recent-folder count, folder pins, the Office Templates folder,
// project roots, the panel theme and a bug report by e-mail. Each opening is a window of
// its own; nothing is stored until Save.

#include <QString>
#include <functional>

class QWidget;

namespace corvane {

// Opens a new window and returns it; it deletes itself when closed. `saved` runs after a
// successful Save (an open panel shows the new pins).
QWidget *show_settings_window(std::function<void()> saved = {});

// How "Report a Bug" hands the mailto: link to the desktop (tests replace it): false with a
// reason when no mail program took it.
using MailOpener = std::function<bool(const QString &link, QString *error)>;
void set_mail_opener(MailOpener opener);

} // namespace corvane
