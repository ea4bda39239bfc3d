/*
 * Saves whatever the clipboard holds as a new file in the Clipboard folder. The formats are read
 * on the GUI thread, where a file name and a FileWriter closure are chosen; the closure holds its
 * own copy of the data. Both are then handed to save_snip on a worker. The order of preference is
 * PNG bytes as offered, then any other picture re-encoded as PNG, then non-empty text; copied
 * files are refused. Each outcome is reported in a tray balloon, and failures are logged as well.
 */
#include "tray/ui/clipboard_snip_ui.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/worker.h"
#include "tray/clipboard_snip.h"
#include "tray/ui/tray_icon.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>

namespace corvane {

namespace {

// The PNG file signature, with its length given explicitly; offered image/png bytes that do not
// begin with it are not written as they are.
const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

void tell(const QString &message) { notify_tray(QString::fromLatin1(PRODUCT_NAME), message); }

} // namespace

bool save_clipboard_snip(std::function<void(const Created &)> done)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data) {
        log(QStringLiteral("save_clipboard_snip error: the clipboard cannot be read"));
        tell(QStringLiteral("The clipboard cannot be read just now."));
        return false;
    }
    // Files copied in a file manager come as addresses, often with their paths as text too:
    // there is no picture or text of the user's to keep.
    const QStringList formats = data->formats();
    // Checked before any picture or text, because a file copy may also carry its paths as text,
    // and saving that text would only store paths.
    if (formats.contains(QLatin1String("text/uri-list")) ||
        formats.contains(QLatin1String("x-special/gnome-copied-files"))) {
        tell(QStringLiteral("The clipboard holds copied files, not a picture or text: nothing "
                            "was saved."));
        return false;
    }

    const QDateTime now = QDateTime::currentDateTime();
    QString name;
    FileWriter writer;
    // A PNG on offer is kept as it is; any other picture is encoded on the worker.
    const QByteArray png = formats.contains(QLatin1String("image/png"))
                               ? data->data(QStringLiteral("image/png"))
                               : QByteArray();
    // Empty or malformed image/png data falls through to the hasImage branch, where Qt decodes
    // whatever picture is offered and it is encoded afresh.
    if (png.startsWith(PNG_SIGNATURE)) {
        name = snip_file_name(QStringLiteral("Snip"), now, QStringLiteral(".png"));
        // The bytes are captured by value because the writer runs later on the worker, when the
        // clipboard may already hold something else. A short write counts as failure and gives the
        // file's error string.
        writer = [png](QFile &out, QString *error) {
            if (out.write(png) == png.size())
                return true;
            *error = out.errorString();
            return false;
        };
    } else if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) {
            tell(QStringLiteral("The picture on the clipboard cannot be read."));
            return false;
        }
        name = snip_file_name(QStringLiteral("Snip"), now, QStringLiteral(".png"));
        // The decoded QImage is captured by value; only the PNG encoding runs on the worker, not
        // the reading.
        writer = [image](QFile &out, QString *error) {
            QImageWriter encoder(&out, "png");
            if (encoder.write(image))
                return true;
            *error = encoder.errorString();
            return false;
        };
    } else if (data->hasText() && !data->text().isEmpty()) {
        const QString text = data->text();
        name = snip_file_name(QStringLiteral("Clip"), now, QStringLiteral(".txt"));
        // The text is converted to bytes inside the writer, so clip_text_bytes also runs on the
        // worker.
        writer = [text](QFile &out, QString *error) {
            const QByteArray bytes = clip_text_bytes(text);
            if (out.write(bytes) == bytes.size())
                return true;
            *error = out.errorString();
            return false;
        };
    } else {
        tell(QStringLiteral("The clipboard holds no picture or text to save."));
        return false;
    }

    // Name, writer and callback are captured by value and the function returns true at once;
    // success or failure is reported only later, from the worker.
    run_in_background([name, writer, done] {
        const Created created = save_snip(name, writer);
        if (created.ok()) {
            tell(QStringLiteral("Saved %1 in %2.")
                     .arg(QFileInfo(created.path).fileName(), CLIPBOARD_DIR()));
        } else {
            log(QStringLiteral("save_clipboard_snip error: ") + created.error);
            tell(QStringLiteral("Could not save the clipboard: ") + created.error);
        }
        // Called on the worker thread after the balloon, whether the save succeeded or failed.
        if (done)
            done(created);
    });
    return true;
}

} // namespace corvane
