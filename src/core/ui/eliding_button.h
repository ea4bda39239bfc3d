#pragma once
// A flat button whose caption gives way when its strip is narrower than the captions want:
// it keeps its whole text (text() is unchanged), draws it cut with "…", and then shows the
// whole text as its tooltip. Its size hint is the whole caption, so a window sized from the
// hints cuts nothing.

#include <QPushButton>

class QLabel;

namespace corvane {

// No Q_OBJECT (the program runs without moc): find one with dynamic_cast, since
// qobject_cast and findChildren<ElidingButton *> take every QPushButton for one.
class ElidingButton : public QPushButton {
public:
    explicit ElidingButton(const QString &text, QWidget *parent = nullptr);

    // The caption as drawn at the current width.
    QString shown_text() const;
    bool elided() const { return shown_text() != text(); }

    // The leading glyph (and the blanks around it) and "…".
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Padding, border and margin around the caption, as the style adds them.
    int chrome() const;
};

// A wrapped label that always takes `lines` lines, so the buttons under it stay where they
// are when it fills: `prefix` + `path`, the path cut in the middle (and whole in the tooltip)
// when it needs more lines; empty when `path` is.
void set_fixed_lines_text(QLabel *label, const QString &prefix, const QString &path, int lines);

} // namespace corvane
