#include "bim/preview.h"

#include "core/mupdf_context.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <atomic>

#ifdef CORVANE_HAVE_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace corvane {

PreviewKind preview_kind(const QString &extension)
{
    const QString ext = extension.toLower();
    if (ext == QLatin1String(".pdf"))
        return PreviewKind::Pdf;
    static const QStringList images = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                       QStringLiteral(".png"), QStringLiteral(".bmp"),
                                       QStringLiteral(".gif"), QStringLiteral(".tiff")};
    return images.contains(ext) ? PreviewKind::Image : PreviewKind::None;
}

QString no_preview_text(const QString &extension)
{
    return QStringLiteral("No preview available\nfor %1 files")
        .arg(extension.isEmpty() ? QStringLiteral("this") : extension);
}

QSize preview_space(const QSize &pane)
{
    return {std::max(160, pane.width() - 20), std::max(160, pane.height() - 20)};
}

double pdf_fit_scale(double page_width, double page_height, const QSize &space)
{
    const double w = std::max(page_width, 1.0);
    const double h = std::max(page_height, 1.0);
    return std::clamp(std::min(space.width() / w, space.height() / h), 0.3, 6.0);
}

QSize fit_without_enlarging(const QSize &image, const QSize &space)
{
    if (image.isEmpty())
        return image;
    if (image.width() <= space.width() && image.height() <= space.height())
        return image;
    return image.scaled(space, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

#ifdef CORVANE_HAVE_MUPDF

struct RenderCancel::State {
    // MuPDF reads the abort flag while it draws; another thread sets it.
    fz_cookie cookie = {};
};

RenderCancel::RenderCancel() : state_(std::make_shared<State>()) {}

void RenderCancel::cancel() const { std::atomic_ref<int>(state_->cookie.abort).store(1); }

bool RenderCancel::cancelled() const
{
    return std::atomic_ref<int>(state_->cookie.abort).load() != 0;
}

namespace {

// Enough to keep a scanned sheet's decoded image between two renders of it (a resize
// renders again), small enough for a short-lived tool process.
constexpr size_t STORE_BYTES = 128 << 20;

// Beyond this a page is a hostile or broken file, not a drawing.
constexpr double MAX_PIXELS = 64.0 * 1024 * 1024;

// Plain C control flow only: fz_try/fz_catch jump with longjmp, which must not cross a C++
// object with a destructor. Gives the pixmap (the caller drops it), or null with `why` set.
fz_pixmap *render_c(fz_context *ctx, const char *path, int space_w, int space_h, fz_cookie *cookie,
                    double *scale_out, const char **why)
{
    fz_document *volatile doc = nullptr;
    fz_page *volatile page = nullptr;
    fz_device *volatile dev = nullptr;
    fz_pixmap *volatile pix = nullptr;
    volatile int ok = 0;
    fz_var(doc);
    fz_var(page);
    fz_var(dev);
    fz_var(pix);
    *why = "could not render the page";
    fz_try(ctx)
    {
        // The PDF handler alone: a file named .pdf that is something else fails here.
        doc = reinterpret_cast<fz_document *>(pdf_open_document(ctx, path));
        if (fz_needs_password(ctx, doc)) {
            *why = "the document is encrypted";
            fz_throw(ctx, FZ_ERROR_GENERIC, "encrypted");
        }
        if (fz_count_pages(ctx, doc) <= 0) {
            *why = "the document has no pages";
            fz_throw(ctx, FZ_ERROR_GENERIC, "no pages");
        }
        page = fz_load_page(ctx, doc, 0);
        const fz_rect bounds = fz_bound_page(ctx, page);
        const double scale =
            pdf_fit_scale(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0, QSize(space_w, space_h));
        *scale_out = scale;
        // Sheets the 0.3 floor renders at twice the shown size or more (A1, A0) are scaled
        // down for display, which averages at least 2x2 pixels into one: 4x4 subsamples per
        // pixel then look as smooth as the full 16x16 and cost a third of the time.
        const double fit = std::min(space_w / std::max(double(bounds.x1 - bounds.x0), 1.0),
                                    space_h / std::max(double(bounds.y1 - bounds.y0), 1.0));
        fz_set_graphics_aa_level(ctx, scale >= 2 * fit ? 4 : 8);
        const fz_matrix ctm = fz_scale(float(scale), float(scale));
        const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
        if (double(box.x1 - box.x0) * double(box.y1 - box.y0) > MAX_PIXELS) {
            *why = "the page is too large to preview";
            fz_throw(ctx, FZ_ERROR_GENERIC, "too large");
        }
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 0xff);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_page(ctx, page, dev, ctm, cookie);
        fz_close_device(ctx, dev);
        if (std::atomic_ref<int>(cookie->abort).load() != 0) {
            *why = "cancelled";
            fz_throw(ctx, FZ_ERROR_GENERIC, "aborted");
        }
        ok = 1;
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) { ok = 0; }
    if (!ok) {
        fz_drop_pixmap(ctx, pix);
        return nullptr;
    }
    return pix;
}

} // namespace

bool pdf_preview_available() { return mupdf_thread_context(STORE_BYTES) != nullptr; }

PdfRender render_pdf_first_page(const QString &path, const QSize &space, const RenderCancel &cancel)
{
    PdfRender out;
    fz_context *ctx = mupdf_thread_context(STORE_BYTES);
    if (!ctx) {
        out.error = QStringLiteral("the PDF engine could not start");
        return out;
    }
    if (cancel.cancelled()) {
        out.cancelled = true;
        return out;
    }
    const QByteArray file = QFile::encodeName(path);
    const char *why = nullptr;
    fz_pixmap *pix = render_c(ctx, file.constData(), space.width(), space.height(),
                              &cancel.state()->cookie, &out.scale, &why);
    if (!pix) {
        out.cancelled = cancel.cancelled();
        out.error = QString::fromUtf8(why);
        return out;
    }
    const int w = fz_pixmap_width(ctx, pix);
    const int h = fz_pixmap_height(ctx, pix);
    const int stride = int(fz_pixmap_stride(ctx, pix));
    out.pixels.width = w;
    out.pixels.height = h;
    out.pixels.stride = stride;
    out.pixels.rgb = QByteArray(reinterpret_cast<const char *>(fz_pixmap_samples(ctx, pix)),
                                qsizetype(stride) * h);
    fz_drop_pixmap(ctx, pix);
    return out;
}

#else // no MuPDF in this build

struct RenderCancel::State {
    std::atomic<bool> flag{false};
};

RenderCancel::RenderCancel() : state_(std::make_shared<State>()) {}
void RenderCancel::cancel() const { state_->flag = true; }
bool RenderCancel::cancelled() const { return state_->flag.load(); }

bool pdf_preview_available() { return false; }

PdfRender render_pdf_first_page(const QString &, const QSize &, const RenderCancel &)
{
    PdfRender out;
    out.error = QStringLiteral("this build has no PDF engine");
    return out;
}

#endif

} // namespace corvane
