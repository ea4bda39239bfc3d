#include "core/ui/row_list.h"

#include <QListView>
#include <QPainter>
#include <QScrollBar>

namespace corvane {

void prepare_row_list(QListView *list, const QString &background)
{
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(
        QStringLiteral("QListView { border: none; background-color: %1; }").arg(background));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->verticalScrollBar()->setSingleStep(20);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setMouseTracking(true);
    list->setResizeMode(QListView::Adjust);
}

void draw_row_text(QPainter *p, const QRect &area, const QString &text, const QFont &font,
                   const QColor &colour)
{
    p->setFont(font);
    p->setPen(colour);
    p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(text, Qt::ElideRight, area.width()));
}

} // namespace corvane
