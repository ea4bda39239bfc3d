/*
 * Attaches a floating tooltip to a widget through an event filter that is a child of that widget.
 * Entering the widget builds the label on first use and shows it just below; leaving, hiding, a
 * mouse press or a wheel turn hides it. The two public functions differ only in the stylesheet and
 * the list flag. That flag selects stay-on-top, font size 8 against 7, word wrap at 360 px and a
 * 10 px inset. The filter never consumes an event, so the widget's own hover handling still runs.
 */
#include "panel/ui/tooltip.h"

#include "core/ui/theme_ui.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace corvane {

namespace {

class TipFilter : public QObject {
public:
    TipFilter(QWidget *owner, QString text, QString style, bool list)
        : QObject(owner), text_(std::move(text)), style_(std::move(style)), list_(list)
    {
        owner->installEventFilter(this);
    }
    // The label has no parent, so the object tree does not delete it. The filter, deleted with its
    // owner widget, does.
    ~TipFilter() override { delete tip_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The static_cast holds because the filter is installed only on its owner, which is a
        // QWidget.
        auto *w = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Enter)
            show(w);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide ||
                 event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel)
            hide(); // a wheel turn scrolls another row under the pointer
        return false;
    }

private:
    void show(QWidget *w)
    {
        if (!tip_) {
            Qt::WindowFlags flags = Qt::ToolTip | Qt::FramelessWindowHint;
            if (list_)
                flags |= Qt::WindowStaysOnTopHint;
            tip_ = new QLabel(nullptr, flags);
            tip_->setAttribute(Qt::WA_ShowWithoutActivating);
            tip_->setStyleSheet(style_);
            tip_->setText(text_);
            tip_->setFont(ui_font(list_ ? 8 : 7));
            if (list_) {
                tip_->setWordWrap(true);
                tip_->setMaximumWidth(360);
            }
            tip_->adjustSize();
        }
        // For a 20 px high list row the tip lands 22 px below the row's top and 10 px in from its
        // left edge.
        const QPoint at = w->mapToGlobal(QPoint(list_ ? 10 : 0, w->height() + 2));
        tip_->move(at);
        tip_->show();
    }
    void hide()
    {
        if (tip_)
            tip_->hide();
    }

    QString text_;
    QString style_;
    bool list_;
    QPointer<QLabel> tip_;
};

} // namespace

void attach_list_tooltip(QWidget *widget, const QString &text)
{
    if (widget)
        new TipFilter(widget, text,
                      QStringLiteral("QLabel { background-color: #333333; color: #ffffff; "
                                     "padding: 3px 6px; border: none; }"),
                      true);
}

void attach_tile_tooltip(QWidget *widget, const QString &text, const ThemePalette &pal)
{
    if (widget)
        new TipFilter(widget, text,
                      QStringLiteral("QLabel { background-color: %1; color: %2; padding: 1px 4px; "
                                     "border: 1px solid %2; }")
                          .arg(pal.btn_bg, pal.fg),
                      false);
}

} // namespace corvane
