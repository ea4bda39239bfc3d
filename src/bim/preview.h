#pragma once
// The Re-Name tool's preview: which files get one, how large it is drawn, and the first
// page of a PDF rendered to plain pixels (MuPDF, one context per thread). The window turns
// the pixels into an image; images themselves are read by the window's side with Qt.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <memory>

namespace corvane {

enum class PreviewKind { Pdf, Image, None };

// By extension, in any letter case: .pdf; .jpg .jpeg .png .bmp .gif .tiff; anything else.
PreviewKind preview_kind(const QString &extension);
// "No preview available\nfor {extension} files", the word "this" standing in for none.
QString no_preview_text(const QString &extension);

// The space an image may take in a pane: its size less 20 px each way, at least 160 each.
QSize preview_space(const QSize &pane);
// The PDF scale: the page fitted into the space (a side below 1 counting as 1), limited to
// 0.3 .. 6.0.
double pdf_fit_scale(double page_width, double page_height, const QSize &space);
// An image's size fitted into the space, proportions kept, never enlarged.
QSize fit_without_enlarging(const QSize &image, const QSize &space);

// Cancels one render from another thread; MuPDF notices within a fraction of a second, even
// in the middle of a dense page. Copies share the same flag.
class RenderCancel {
public:
    RenderCancel();
    void cancel() const;
    bool cancelled() const;
    struct State;
    State *state() const { return state_.get(); }

private:
    std::shared_ptr<State> state_;
};

// 8-bit RGB rows, `stride` bytes apart.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray rgb;
    bool empty() const { return width <= 0 || height <= 0; }
};

struct PdfRender {
    PixelBuffer pixels;
    double scale = 0;
    QString error; // empty on success
    bool cancelled = false;
};

// Whether this build has the PDF engine.
bool pdf_preview_available();
// The first page of the PDF at pdf_fit_scale for `space`, on white.
PdfRender render_pdf_first_page(const QString &path, const QSize &space,
                                const RenderCancel &cancel = RenderCancel());

} // namespace corvane
