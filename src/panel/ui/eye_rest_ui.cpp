/*
 * Shows an eye-rest break as a painted overlay on the floating panel and keeps the panel's check
 * box in step with the cycle. PanelEyeView is a child of the panel and acts as its EyeBreakView:
 * it creates the EyeRest with itself as the view and serves the calls that show and close a break,
 * pass frames, raise the panel and set the flag. During a break an EyeOverlay child covers the
 * panel and repaints from each EyeFrame, and a left click on it skips the break. start_eye_rest
 * builds the view, wires the box to EyeRest::toggle and starts the cycle.
 */
#include "panel/ui/eye_rest_ui.h"

#include "core/ui/theme_ui.h"
#include "panel/eye_rest.h"
#include "panel/ui/floating_panel.h"
#include "panel/ui/tiling_ui.h"

#include <QCheckBox>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <functional>
#include <stdexcept>

namespace corvane {

namespace {

const QColor TRACK_COLOUR(QStringLiteral("#7a7a7a"));
// The ring is a RING_SIZE square centred across the overlay, its foot RING_BELOW pixels above the
// bottom edge, with the hint line ending RING_ABOVE + HINT_BELOW pixels above it; on a 300 by 400
// overlay the square starts at (98, 282).
constexpr int RING_SIZE = 104;
constexpr int RING_ABOVE = 4;
constexpr int RING_BELOW = 14;
constexpr int HINT_BELOW = 2;

// The break: one painted surface over the whole panel, so nothing of the panel shows
// through and a click anywhere on it ends the break.
class EyeOverlay : public QWidget {
public:
    EyeOverlay(QWidget *panel, int font_size, std::function<void()> clicked)
        : QWidget(panel), message_font_(ui_font(font_size, true)), hint_font_(ui_font(8)),
          number_font_(ui_font(26, true)), clicked_(std::move(clicked))
    {
        setObjectName(QStringLiteral("eye-overlay"));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_OpaquePaintEvent);
        // set_frame compares against this, so a first frame with flash_on set repaints the whole
        // overlay rather than only the ring.
        frame_.flash_on = false; // black until the first tick
    }
    void set_frame(const EyeFrame &frame)
    {
        // Between flashes only the ring changes: 20 repaints a second of the whole panel
        // would cost far more than the ring's box.
        const bool flash = frame.flash_on != frame_.flash_on;
        frame_ = frame;
        if (flash)
            update();
        else
            update(ring_box());
    }
    const EyeFrame &frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor bg = frame_.flash_on ? Qt::white : Qt::black;
        const QColor fg = frame_.flash_on ? Qt::black : Qt::white;
        QPainter p(this);
        p.fillRect(rect(), bg);

        const QRect ring = ring_box();
        p.setFont(hint_font_);
        const int hint_h = QFontMetrics(hint_font_).height();
        // The hint sits just above the ring and the message takes all the height above the hint:
        // with a ring top of 282 and a 14-pixel hint font the hint spans 262 to 276 and the
        // message 0 to 262, and max keeps the message height at zero on a panel too short for it.
        const QRect hint(0, ring.top() - RING_ABOVE - HINT_BELOW - hint_h, width(), hint_h);
        const QRect message(0, 0, width(), std::max(0, hint.top()));

        p.setPen(fg);
        p.drawText(hint, Qt::AlignCenter, EYE_HINT);
        p.setFont(message_font_);
        p.drawText(message, Qt::AlignCenter, EYE_MESSAGE);

        p.setRenderHint(QPainter::Antialiasing);
        const QRect circle = ring.adjusted(12, 12, -12, -12); // the box (12, 12)-(92, 92)
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(TRACK_COLOUR, 8));
        p.drawEllipse(circle);
        p.setPen(QPen(fg, 8, Qt::SolidLine, Qt::FlatCap));
        // Qt counts arcs in sixteenths of a degree from three o'clock, positive spans
        // counter-clockwise, so 90 * 16 starts at twelve o'clock and the sign of arc_degrees sets
        // the direction; 90 degrees becomes 1440.
        p.drawArc(circle, 90 * 16, int(std::lround(frame_.arc_degrees * 16)));
        p.setPen(fg);
        p.setFont(number_font_);
        p.drawText(ring, Qt::AlignCenter, QString::number(frame_.number));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && clicked_)
            clicked_();
    }

private:
    QRect ring_box() const
    {
        return QRect(width() / 2 - RING_SIZE / 2, height() - RING_BELOW - RING_SIZE, RING_SIZE,
                     RING_SIZE);
    }

    QFont message_font_, hint_font_, number_font_;
    std::function<void()> clicked_;
    EyeFrame frame_;
};

// The panel's side of the cycle: the overlay, the raise and the check box.
class PanelEyeView : public QObject, public EyeBreakView {
public:
    PanelEyeView(FloatingPanel &panel, QCheckBox *box)
        : QObject(&panel), panel_(panel), box_(box),
          eye_(new EyeRest(*this, eye_timings_from_environment(), this))
    {
        panel.installEventFilter(this);
    }
    EyeRest *eye() const { return eye_; }

    void show_break() override
    {
        // Polished first so the panel's style is applied before its height picks the overlay's
        // font size.
        panel_.ensurePolished();
        overlay_ =
            new EyeOverlay(&panel_, eye_font_size(panel_.height()), [this] { eye_->skip_break(); });
        overlay_->setGeometry(panel_.rect());
        overlay_->show();
        overlay_->raise();
    }
    void show_frame(const EyeFrame &frame) override
    {
        if (overlay_)
            overlay_->set_frame(frame);
    }
    void close_break() override
    {
        if (!overlay_)
            return;
        // The click that ends a break is still being delivered to the overlay.
        overlay_->hide();
        overlay_->deleteLater();
        // Cleared at once, so break_shown reports false and show_frame drops frames before the
        // deferred deletion happens.
        overlay_ = nullptr;
    }
    bool break_shown() const override { return overlay_ != nullptr; }
    void raise_to_front() override
    {
        if (panel_.isMinimized()) {
            // A minimized panel is restored without taking focus; the attribute is only lent for
            // showNormal and then put back to its earlier value.
            const bool was = panel_.testAttribute(Qt::WA_ShowWithoutActivating);
            panel_.setAttribute(Qt::WA_ShowWithoutActivating);
            panel_.showNormal();
            panel_.setAttribute(Qt::WA_ShowWithoutActivating, was);
        }
        panel_.apply_topmost(true);
        const std::shared_ptr<WindowSystem> ws = panel_window_system(panel_);
        // A non-empty unavailable_reason means the window system's own raise cannot be used, so
        // QWidget::raise is the fallback.
        if (!ws->unavailable_reason().isEmpty()) {
            panel_.raise(); // the best this session allows
            return;
        }
        QString error;
        // A failed raise becomes an exception carrying the window system's error text, for the
        // caller to handle.
        if (!ws->raise_without_focus(panel_window_id(panel_), &error))
            throw std::runtime_error(error.toStdString());
    }
    void restore_on_top() override { panel_.apply_topmost(panel_.always_on_top()); }
    void show_flag(bool on) override
    {
        if (!box_)
            return;
        // Blocks toggled while the box follows the cycle, so the change does not travel back
        // through start_eye_rest's connection into EyeRest::toggle.
        const QSignalBlocker quiet(box_);
        box_->setChecked(on);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &panel_ && event->type() == QEvent::Resize && overlay_)
            overlay_->setGeometry(panel_.rect());
        return false;
    }

private:
    FloatingPanel &panel_;
    QPointer<QCheckBox> box_;
    EyeRest *eye_;
    QPointer<EyeOverlay> overlay_;
};

} // namespace

void start_eye_rest(FloatingPanel &panel, QCheckBox *eye_box)
{
    auto *view = new PanelEyeView(panel, eye_box);
    EyeRest *eye = view->eye();
    if (eye_box)
        QObject::connect(eye_box, &QCheckBox::toggled, eye, [eye](bool on) { eye->toggle(on); });
    eye->start();
}

EyeRest *panel_eye_rest(FloatingPanel &panel)
{
    // Only the panel's direct children are searched; null comes back when start_eye_rest has not
    // created a view.
    for (QObject *child : panel.children())
        if (auto *view = dynamic_cast<PanelEyeView *>(child))
            return view->eye();
    return nullptr;
}

} // namespace corvane
