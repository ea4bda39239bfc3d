/*
 * RowButton caches its size hint together with the caption it was measured for. A leading
 * blanks-symbol-blanks prefix is measured once per font through a shared table, the rest of the
 * caption as plain text, and the style then adds the button's own margins. changeEvent drops the
 * cache when the font or style changes, and the constructor doubles ampersands so they show as
 * written.
 */
#include "panel/ui/row_button.h"

#include <QEvent>
#include <QHash>
#include <QStyleOptionButton>

namespace corvane {

namespace {

// "  📁  " of "  📁  Drawings": blanks, one symbol outside the basic plane, blanks.
qsizetype symbol_prefix(const QString &text)
{
    // For "  📁  Drawings": two blanks, the symbol's surrogate pair at indexes 2 and 3, then two
    // blanks, so the function returns 6. A caption with no surrogate pair after its blanks returns
    // 0 and is measured whole.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    if (i + 1 >= text.size() || !text.at(i).isHighSurrogate())
        return 0;
    i += 2;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    return i;
}

QSize prefix_size(const QFontMetrics &fm, const QFont &font, const QString &prefix)
{
    // The GUI thread is the only one drawing widgets.
    static QHash<QString, QSize> sizes;
    // The font's key is part of the key, so the same prefix in another font or size gets its own
    // entry.
    const QString key = font.key() + QLatin1Char('|') + prefix;
    auto it = sizes.constFind(key);
    if (it != sizes.constEnd())
        return *it;
    const QSize size = fm.size(Qt::TextShowMnemonic, prefix);
    sizes.insert(key, size);
    return size;
}

QString escape_mnemonics(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

RowButton::RowButton(const QString &text, QWidget *parent)
    // A folder named "R&D" is shown as such, not with an underlined D.
    : QPushButton(escape_mnemonics(text), parent)
{
}

QSize RowButton::sizeHint() const
{
    // The cache is trusted only while the caption is unchanged, since setText does not pass
    // through this class.
    if (hint_.isValid() && hint_text_ == text())
        return hint_;
    ensurePolished();
    hint_text_ = text();
    const QFontMetrics fm = fontMetrics();
    const qsizetype cut = symbol_prefix(hint_text_);
    const QSize head = cut > 0 ? prefix_size(fm, font(), hint_text_.left(cut)) : QSize();
    const QString rest = hint_text_.mid(cut);
    // An empty remainder still takes the font's height, so a row never measures zero high.
    const QSize tail = rest.isEmpty() ? QSize(0, fm.height()) : fm.size(Qt::TextShowMnemonic, rest);
    const QSize contents(head.width() + tail.width(), std::max(head.height(), tail.height()));
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.rect.setSize(contents);
    // The style turns the text size into a button size by adding its frame and padding.
    hint_ = style()->sizeFromContents(QStyle::CT_PushButton, &opt, contents, this);
    return hint_;
}

void RowButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        hint_ = QSize();
    QPushButton::changeEvent(event);
}

} // namespace corvane
