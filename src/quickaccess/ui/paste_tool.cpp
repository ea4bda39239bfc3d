/*
 * Implements the --paste tool: it takes the first local-file URL on the clipboard, or else the
 * clipboard's trimmed text. It strips surrounding quotes, checks that the result is an existing
 * folder and pins its absolute path, reporting each outcome in a message box.
 */
#include "quickaccess/ui/paste_tool.h"

#include "core/config.h"
#include "core/pins.h"
#include "core/ui/message_box.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace corvane {

namespace {

// Removes every leading and trailing copy of quote, not just one matched pair. So ""a"" becomes a,
// and an unbalanced "a also becomes a.
QString strip_enclosing(QString text, QChar quote)
{
    while (text.startsWith(quote))
        text.remove(0, 1);
    while (text.endsWith(quote))
        text.chop(1);
    return text;
}

} // namespace

void handle_paste_arg()
{
    const QString caption = QStringLiteral("Corvane by Mereholt");
    try {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        // A folder copied in a file manager arrives as a file:// address.
        QString copied;
        // The first local-file URL wins. Other URLs, such as http ones, are ignored, and the text
        // is used instead.
        if (data && data->hasUrls())
            for (const QUrl &url : data->urls())
                if (url.isLocalFile()) {
                    copied = url.toLocalFile();
                    break;
                }
        // The hint appears only when there is neither a local URL nor any text. Text made only of
        // quotes ends silently at the empty check below.
        if (copied.isEmpty() && (!data || !data->hasText())) {
            show_message_box(QMessageBox::Information, caption,
                             QStringLiteral("Copy a folder path to the clipboard first, then "
                                            "double-click this."));
            return;
        }
        const QString raw = copied.isEmpty() ? data->text().trimmed() : copied;
        // Double quotes are stripped before single ones. So "'/x'" becomes /x, but '"/x"' becomes
        // "/x" with its double quotes kept, and then fails the folder check.
        const QString text =
            strip_enclosing(strip_enclosing(raw, QLatin1Char('"')), QLatin1Char('\''));
        if (text.isEmpty())
            return;
        // Relative text is judged against the working folder. The absolute form is what gets
        // pinned.
        if (!QFileInfo(text).isDir()) {
            show_message_box(QMessageBox::Warning, caption,
                             QStringLiteral("Clipboard does not contain a valid folder path:\n\n") +
                                 text);
            return;
        }
        const PinChange pinned = pin_folder(QFileInfo(text).absoluteFilePath());
        if (pinned.failed()) {
            show_message_box(QMessageBox::Critical, caption,
                             QStringLiteral("Couldn't save your pins.\n\n%1").arg(pinned.error));
            return;
        }
        show_message_box(QMessageBox::Information, caption,
                         QStringLiteral("Pinned to Corvane:\n\n") + text);
    } catch (const std::exception &e) {
        // Exceptions are only logged; no message box is shown for them.
        log(QStringLiteral("handle_paste_arg error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
