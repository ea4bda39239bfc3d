#pragma once
// File and folder choosers and the one-line text question, with a seam like the message
// box's: while a hook is set, each request goes to it instead of a dialog, so dialog flows
// run in tests without a person. The hook gets the request and gives the answer; nothing
// means the user cancelled.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace corvane {

enum class DialogKind { Folder, OpenFile, OpenFiles, SaveFile, Text };

struct DialogRequest {
    DialogKind kind;
    QString title;
    QString prompt;  // the text question's prompt; for a chooser, what to choose (or empty)
    QString initial; // start folder or file, or the text's initial value
    QString filter;  // choosers of files: "PDF files (*.pdf);;All files (*)"
};

// One answer per request; for OpenFiles several paths joined with '\n'.
using DialogHook = std::function<std::optional<QString>(const DialogRequest &)>;
void set_dialog_hook(DialogHook hook);

// `prompt`, when given, says in the chooser's body what to choose and why: a title bar has
// room for a few words only.
std::optional<QString> choose_folder(QWidget *parent, const QString &title,
                                     const QString &start_dir = {}, const QString &prompt = {});
std::optional<QString> choose_open_file(QWidget *parent, const QString &title,
                                        const QString &start_dir = {}, const QString &filter = {});
std::optional<QStringList> choose_open_files(QWidget *parent, const QString &title,
                                             const QString &start_dir = {},
                                             const QString &filter = {});
std::optional<QString> choose_save_file(QWidget *parent, const QString &title,
                                        const QString &start_path = {}, const QString &filter = {});
// A one-line text question; nothing when cancelled, an empty text when left blank.
std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &prompt,
                                const QString &initial = {});

} // namespace corvane
