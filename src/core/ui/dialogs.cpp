/*
 * Answers chooser and text requests either from the test hook or from a modal Qt dialog. Each
 * public call builds a DialogRequest and first asks hooked, which copies the hook under the mutex
 * and calls it outside the lock, so a hook may itself call set_dialog_hook without deadlocking.
 * Without a hook, chooser requests go through run_file_dialog, which sets the mode for the kind,
 * adds the quick-access folder to the sidebar, puts an optional prompt above the rows, places the
 * dialog beside a shown panel and runs it.
 */
#include "core/ui/dialogs.h"

#include "core/locations.h"
#include "core/ui/dock.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QUrl>
#include <mutex>

namespace corvane {

namespace {

std::mutex g_hook_mutex;
DialogHook g_hook;

// The outer empty means no hook is set. An inner empty is the hook's cancel, which callers pass on
// without opening a dialog.
std::optional<std::optional<QString>> hooked(const DialogRequest &request)
{
    DialogHook hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mutex);
        hook = g_hook;
    }
    if (!hook)
        return std::nullopt;
    return hook(request);
}

// Every chooser of ours offers the quick-access folder in its sidebar, as the places bar of
// file dialogs does elsewhere.
void prepare(QFileDialog &dialog)
{
    QList<QUrl> urls = dialog.sidebarUrls();
    const QUrl quick = QUrl::fromLocalFile(CORVANE_DIR());
    // Skipped when the folder is already listed, so it never appears twice.
    if (!urls.contains(quick))
        urls << quick;
    dialog.setSidebarUrls(urls);
}

// The prompt above the chooser's own rows. Only Qt's own dialog has a body to put it in.
void add_prompt(QFileDialog &dialog, const QString &prompt)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *label = new QLabel(prompt, &dialog);
    label->setObjectName(QStringLiteral("prompt"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Without a grid the label is appended to whatever layout there is; with no layout it is only
    // parented to the dialog.
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    if (!grid) {
        if (dialog.layout())
            dialog.layout()->addWidget(label);
        return;
    }
    // Every row one down, the prompt across the top.
    struct Placed {
        QLayoutItem *item;
        int row, column, rows, columns;
    };
    std::vector<Placed> items;
    // Items are taken from the last index because takeAt shifts later ones down. Each position is
    // read before its item is taken, since that index is gone afterwards.
    while (grid->count() > 0) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(grid->count() - 1, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(grid->count() - 1);
        items.push_back(p);
    }
    // At least one column, so the prompt always spans something.
    const int columns = std::max(1, grid->columnCount());
    for (const Placed &p : items)
        grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    grid->addWidget(label, 0, 0, 1, columns);
}

std::optional<QStringList> run_file_dialog(QWidget *parent, const DialogRequest &request)
{
    QFileDialog dialog(parent, request.title, request.initial, request.filter);
    if (parent)
        dialog.setPalette(parent->window()->palette()); // see show_message_box
    switch (request.kind) {
    case DialogKind::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    case DialogKind::OpenFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case DialogKind::OpenFiles:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case DialogKind::SaveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    case DialogKind::Text:
        // The text question is no file dialog. Only the chooser calls reach here; ask_text runs
        // its own QInputDialog.
        return std::nullopt;
    }
    prepare(dialog);
    if (!request.prompt.isEmpty())
        add_prompt(dialog, request.prompt);
    place_dialog(&dialog, parent);
    // An accepted dialog with no selection counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QString> single(QWidget *parent, const DialogRequest &request)
{
    // A hook's answer, cancel included, is final; no dialog opens.
    if (auto answer = hooked(request))
        return *answer;
    const std::optional<QStringList> files = run_file_dialog(parent, request);
    if (!files)
        return std::nullopt;
    return files->first();
}

} // namespace

void set_dialog_hook(DialogHook hook)
{
    std::lock_guard<std::mutex> guard(g_hook_mutex);
    g_hook = std::move(hook);
}

std::optional<QString> choose_folder(QWidget *parent, const QString &title,
                                     const QString &start_dir, const QString &prompt)
{
    // The fields follow DialogRequest's order: kind, title, prompt, initial, filter. Only the
    // folder chooser passes a prompt.
    return single(parent, {DialogKind::Folder, title, prompt, start_dir, {}});
}

std::optional<QString> choose_open_file(QWidget *parent, const QString &title,
                                        const QString &start_dir, const QString &filter)
{
    return single(parent, {DialogKind::OpenFile, title, {}, start_dir, filter});
}

std::optional<QStringList> choose_open_files(QWidget *parent, const QString &title,
                                             const QString &start_dir, const QString &filter)
{
    const DialogRequest request{DialogKind::OpenFiles, title, {}, start_dir, filter};
    if (auto answer = hooked(request)) {
        if (!*answer)
            return std::nullopt;
        // "a\n\nb" gives ["a", "b"]; an empty answer gives an empty list rather than a cancel.
        return (*answer)->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return run_file_dialog(parent, request);
}

std::optional<QString> choose_save_file(QWidget *parent, const QString &title,
                                        const QString &start_path, const QString &filter)
{
    // The start path goes in as the initial entry, which may name a file and not only a folder.
    return single(parent, {DialogKind::SaveFile, title, {}, start_path, filter});
}

std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &prompt,
                                const QString &initial)
{
    // Here initial is the starting text of the field, not a folder.
    const DialogRequest request{DialogKind::Text, title, prompt, initial, {}};
    if (auto answer = hooked(request))
        return *answer;
    QInputDialog dialog(parent);
    if (parent)
        dialog.setPalette(parent->window()->palette()); // see show_message_box
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(initial);
    // Moved beside the panel only when the parent belongs to a shown panel window; otherwise Qt
    // places it.
    place_dialog(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace corvane
