/*
 * Draws a push button's caption cut with "…" when the button is narrower than its text, and fills
 * a wrapped label with a prefixed path cut in the middle to a fixed number of lines. The button
 * never changes its text(). chrome() takes the style's padding from the whole-text size hint, and
 * shown_text() cuts the caption to the width left after it. Painting and the tooltip both go
 * through shown_text(), so the drawn caption and the tooltip's presence agree.
 */
#include "core/ui/eliding_button.h"

#include <QHelpEvent>
#include <QLabel>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>

namespace corvane {

namespace {

const QString ELLIPSIS = QStringLiteral("…");

// Measured with mnemonics shown, as the caption is drawn, so an "&" marker adds no width.
int text_width(const QFontMetrics &fm, const QString &text)
{
    return fm.size(Qt::TextShowMnemonic, text).width();
}

} // namespace

ElidingButton::ElidingButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    // Buttons refuse to shrink below their hint by default; this one may, down to its
    // minimum, and cuts its caption instead of being cut.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Hint minus caption leaves what the style adds: a 120-pixel hint over a 90-pixel caption gives
// 30; zero if the hint is somehow narrower than the text.
int ElidingButton::chrome() const
{
    return std::max(0, QPushButton::sizeHint().width() - text_width(fontMetrics(), text()));
}

QString ElidingButton::shown_text() const
{
    const QString whole = text();
    const QFontMetrics fm = fontMetrics();
    const int room = width() - chrome();
    // A caption that fits is returned unchanged, so elided() is false; a room below zero on a very
    // narrow button is passed to elidedText as 0.
    if (text_width(fm, whole) <= room)
        return whole;
    return fm.elidedText(whole, Qt::ElideRight, std::max(0, room), Qt::TextShowMnemonic);
}

QSize ElidingButton::minimumSizeHint() const
{
    const QString whole = text();
    // Leading symbols and blanks are kept before the ellipsis: for "▶ Open" lead is 2, so the
    // shortest form is "▶ …".
    qsizetype lead = 0;
    while (lead < whole.size() && !whole.at(lead).isLetterOrNumber())
        ++lead;
    const QSize hint = QPushButton::sizeHint();
    const int shortest = text_width(fontMetrics(), whole.left(lead) + ELLIPSIS);
    // Never more than the whole hint, for a caption so short that its cut form would be wider than
    // itself.
    return {std::min(hint.width(), chrome() + shortest), hint.height()};
}

void ElidingButton::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shown_text();
    p.drawControl(QStyle::CE_PushButton, option);
}

bool ElidingButton::event(QEvent *event)
{
    // A tooltip set by the caller wins. Otherwise the whole caption shows only while cut, and the
    // event is consumed either way, so no empty tip appears.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (elided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QPushButton::event(event);
}

void set_fixed_lines_text(QLabel *label, const QString &prefix, const QString &path, int lines)
{
    const QFontMetrics fm(label->font());
    const QMargins m = label->contentsMargins();
    const int room = fm.lineSpacing() * lines;
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The height is fixed before the empty case returns, so an empty label still holds its lines.
    label->setFixedHeight(room + m.top() + m.bottom());
    if (path.isEmpty()) {
        label->setText(QString());
        label->setToolTip(QString());
        return;
    }
    // A label given a maximum width is measured at that width, any other at its present width.
    const int width =
        label->maximumWidth() < QWIDGETSIZE_MAX ? label->maximumWidth() : label->width();
    // A height of 1 << 20 leaves wrapping unbounded, so boundingRect reports the full wrapped
    // height.
    const QRect area(0, 0, std::max(1, width - m.left() - m.right()), 1 << 20);
    auto fits = [&](const QString &text) {
        return fm.boundingRect(area, Qt::TextWordWrap, text).height() <= room;
    };
    const QString whole = prefix + path;
    QString text = whole;
    // The whole text is tried first. After that the path's budget shrinks by two average
    // characters per try: for a 600-pixel path with 7-pixel characters, 600, 586, 572… The loop
    // stops at the first fit or when the budget reaches zero.
    for (int budget = fm.horizontalAdvance(path); !fits(text) && budget > 0;
         budget -= fm.averageCharWidth() * 2)
        text = prefix + fm.elidedText(path, Qt::ElideMiddle, budget);
    label->setText(text);
    // The tooltip carries the whole text only when it was cut.
    label->setToolTip(text == whole ? QString() : whole);
}

} // namespace corvane
