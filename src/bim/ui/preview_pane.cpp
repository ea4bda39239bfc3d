/*
 * Builds preview images off the GUI thread and shows them in a pane. read_image_preview decodes an
 * image already scaled toward the space, and render_pdf_preview copies the pixels of a first page
 * from render_pdf_first_page; both finish in fitted, or in failure, which logs the error and
 * returns a fixed notice. PreviewPane::render cancels the previous render, starts a job on
 * LatestJob with a fresh RenderCancel, and shows the result unless it was cancelled. A resize
 * restarts the debounce timer, whose timeout calls render; the destructor calls stop.
 */
#include "bim/ui/preview_pane.h"

#include "bim/rename.h"
#include "core/config.h"
#include "core/ui/theme_ui.h"

#include <QImageReader>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Logs the full error under the rename tool's tag, while the user sees only the fixed notice at
// the normal 9-point size.
PreviewImage failure(const QString &error)
{
    log(QStringLiteral("handle_rename_arg preview error: ") + error);
    PreviewImage out;
    out.notice = QStringLiteral("Could not load preview");
    return out;
}

// Scales only when fit_without_enlarging gives a different size; an image that already fits is
// moved through with no copy and no smooth rescale.
PreviewImage fitted(QImage image, const QSize &space)
{
    PreviewImage out;
    const QSize target = fit_without_enlarging(image.size(), space);
    out.image = target == image.size()
                    ? std::move(image)
                    : image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return out;
}

} // namespace

PreviewImage read_image_preview(const QString &path, const QSize &space)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // mid(1) drops the first character of the extension and the rest is lower-cased to match Qt's
    // format names. The check below refuses only when no plugin is listed for that name and the
    // reader cannot read the content either.
    const QByteArray format = source_extension(path).mid(1).toLower().toLatin1();
    if (!QImageReader::supportedImageFormats().contains(format) && !reader.canRead()) {
        PreviewImage out;
        out.notice = QStringLiteral("Image preview unavailable\n(no Qt image plugin for %1)")
                         .arg(QString::fromLatin1(format.toUpper()));
        out.small_notice = true;
        return out;
    }
    // Scaling while decoding keeps a large scan from being decoded at full size. The scaled
    // size applies before the orientation is corrected.
    const QSize stored = reader.size();
    if (stored.isValid()) {
        // With a 90° turn the shown size is the stored size transposed, so the fit is computed on
        // the shown size and transposed back. Example: stored 4000x3000 shows as 3000x4000; a
        // 300x400 space gives 300x400, set as 400x300.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize shown = turned ? stored.transposed() : stored;
        const QSize target = fit_without_enlarging(shown, space);
        if (target != shown)
            reader.setScaledSize(turned ? target.transposed() : target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return failure(path + QStringLiteral(": ") + reader.errorString());
    // fitted still runs, because when reader.size() was invalid no scaled size was set and the
    // image arrives at full size.
    return fitted(std::move(image), space);
}

PreviewImage render_pdf_preview(const QString &path, const QSize &space, const RenderCancel &cancel)
{
    if (!pdf_preview_available()) {
        PreviewImage out;
        out.notice = QStringLiteral("PDF preview unavailable\n(MuPDF is not part of this build)");
        out.small_notice = true;
        return out;
    }
    const PdfRender r = render_pdf_first_page(path, space, cancel);
    // A cancelled result carries nothing; the pane's done callback drops it.
    if (r.cancelled) {
        PreviewImage out;
        out.cancelled = true;
        return out;
    }
    if (!r.error.isEmpty())
        return failure(path + QStringLiteral(": ") + r.error);
    // view only wraps the buffer held in r; copy() gives the image its own pixels before r is
    // destroyed on return.
    const QImage view(reinterpret_cast<const uchar *>(r.pixels.rgb.constData()), r.pixels.width,
                      r.pixels.height, r.pixels.stride, QImage::Format_RGB888);
    return fitted(view.copy(), space);
}

PreviewPane::PreviewPane(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("background-color: #f2f2f0;"));
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setMargin(6);
    label_->setStyleSheet(colours(QStringLiteral("#888888"), QStringLiteral("#f2f2f0")));
    // The label must never ask the window to grow: the image is fitted to the pane instead.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);

    // Single shot, so a burst of resizes gives one render after the last one.
    debounce_.setSingleShot(true);
    debounce_.setInterval(200);
    connect(&debounce_, &QTimer::timeout, this, [this] { render(); });
}

PreviewPane::~PreviewPane() { stop(); }

void PreviewPane::set_file(const QString &path) { path_ = path; }

// Both read the label, so they report what is shown now, not what a render in flight will bring.
bool PreviewPane::has_image() const { return !label_->pixmap().isNull(); }

QString PreviewPane::notice() const { return label_->text(); }

void PreviewPane::stop()
{
    debounce_.stop();
    cancel_.cancel();
    // busy_ goes false at once, whatever the worker is still doing.
    job_.cancel();
    busy_ = false;
}

void PreviewPane::render()
{
    stop();
    // A new RenderCancel replaces the one stop has just cancelled, so the new render does not
    // start out cancelled.
    cancel_ = RenderCancel();
    label_->clear();
    const QString ext = source_extension(path_);
    const PreviewKind kind = preview_kind(ext);
    // A file with no preview kind gets its notice at once, with no job and busy_ never set.
    if (kind == PreviewKind::None) {
        PreviewImage none;
        none.notice = no_preview_text(ext);
        show_result(none);
        return;
    }
    // The worker captures copies of path, space and cancel and reads nothing from the pane while
    // it runs.
    const QString path = path_;
    const QSize space = preview_space(size());
    const RenderCancel cancel = cancel_;
    busy_ = true;
    job_.start<PreviewImage>(
        this,
        [path, space, kind, cancel](const JobToken &) {
            try {
                return kind == PreviewKind::Pdf ? render_pdf_preview(path, space, cancel)
                                                : read_image_preview(path, space);
            } catch (const std::exception &e) {
                // An exception in the worker becomes a logged failure notice instead of leaving
                // the job.
                return failure(QString::fromUtf8(e.what()));
            }
        },
        [this](PreviewImage result) {
            busy_ = false;
            // A cancelled render leaves the label as render cleared it.
            if (!result.cancelled)
                show_result(result);
        });
}

void PreviewPane::show_result(const PreviewImage &result)
{
    if (!result.image.isNull()) {
        label_->setPixmap(QPixmap::fromImage(result.image));
    } else {
        // The small "unavailable" notices use 8 points, the others 9; on_rendered fires for images
        // and notices alike.
        label_->setFont(ui_font(result.small_notice ? 8 : 9));
        label_->setText(result.notice);
    }
    if (on_rendered)
        on_rendered();
}

void PreviewPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A hidden pane or one with no file never schedules a render.
    if (isVisible() && !path_.isEmpty())
        debounce_.start();
}

} // namespace corvane
