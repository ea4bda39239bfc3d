/*
 * Sets up delegate-drawn list views alike, gives a cut row's whole text as its tooltip, and draws
 * one line of row text cut at the right. prepare_row_list and keep_rows_whole are independent and
 * can both be applied to one list. keep_rows_whole installs a filter object owned by the list.
 */
#include "core/ui/row_list.h"

#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

namespace corvane {

void prepare_row_list(QListView *list, const QString &background)
{
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(
        QStringLiteral("QListView { border: none; background-color: %1; }").arg(background));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With per-pixel scrolling, one wheel step moves 20 pixels.
    list->verticalScrollBar()->setSingleStep(20);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setMouseTracking(true);
    // Adjust re-lays the rows when the view is resized, so they follow its width.
    list->setResizeMode(QListView::Adjust);
}

namespace {

class WholeRowTips : public QObject {
public:
    // Parented to the list, so the filter is deleted with it.
    explicit WholeRowTips(QListView *list) : QObject(list), list_(list) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = list_->indexAt(help->pos());
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect rect = list_->visualRect(index);
        // A tip appears only for a valid row with no tooltip of its own whose text, plus 8 pixels,
        // is wider than its rect. A 300-pixel text in a 280-pixel row gets one. Passing the rect
        // hides the tip once the pointer leaves that row.
        if (index.isValid() && index.data(Qt::ToolTipRole).isNull() &&
            list_->fontMetrics().horizontalAdvance(text) + 8 > rect.width())
            QToolTip::showText(help->globalPos(), text, list_->viewport(), rect);
        else
            QToolTip::hideText();
        // Every tooltip event is consumed, so the viewport never shows a tip of its own.
        return true;
    }

private:
    QListView *list_;
};

} // namespace

void keep_rows_whole(QListView *list)
{
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideMiddle);
    list->setWordWrap(false);
    list->viewport()->installEventFilter(new WholeRowTips(list));
}

void draw_row_text(QPainter *p, const QRect &area, const QString &text, const QFont &font,
                   const QColor &colour)
{
    p->setFont(font);
    p->setPen(colour);
    // Cut to the area's width, so nothing is drawn past its right edge.
    p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(text, Qt::ElideRight, area.width()));
}

} // namespace corvane
