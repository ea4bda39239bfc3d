#pragma once
// The Re-Name tool's preview pane: the first page of a PDF or a scaled image, rendered on a
// worker so typing never waits for a dense drawing, and again 200 ms after the last resize.

#include "bim/preview.h"
#include "core/worker.h"

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;

namespace corvane {

// What one render gives: an image, or a notice (small: the two-line "unavailable" kind).
struct PreviewImage {
    QImage image;
    QString notice;
    bool small_notice = false;
    bool cancelled = false;
};

// Reads an image scaled down to fit `space` (never enlarged). Any thread.
PreviewImage read_image_preview(const QString &path, const QSize &space);
// Renders the first page of a PDF fitted to `space`; a page the 0.3 floor leaves larger than
// the space (A1 and A0 sheets) is scaled down to fit instead of being cut off. Any thread.
PreviewImage render_pdf_preview(const QString &path, const QSize &space,
                                const RenderCancel &cancel);

class PreviewPane : public QWidget {
public:
    explicit PreviewPane(QWidget *parent = nullptr);
    ~PreviewPane() override;

    void set_file(const QString &path);
    // Renders now for the current size; a render in flight is cancelled.
    void render();
    // Drops a render in flight (the pane was hidden or the window closes).
    void stop();
    // Debounce after a resize; tests shorten it.
    void set_resize_delay(int ms) { debounce_.setInterval(ms); }

    // For tests and screenshots: what the pane shows now.
    bool has_image() const;
    QString notice() const;
    bool busy() const { return busy_; }

    // Runs after each render is shown (tests, screenshots).
    std::function<void()> on_rendered;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void show_result(const PreviewImage &result);

    QString path_;
    QLabel *label_ = nullptr;
    QTimer debounce_;
    LatestJob job_;
    RenderCancel cancel_;
    bool busy_ = false;
};

} // namespace corvane
