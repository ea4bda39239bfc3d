#pragma once
// A button of the pins list. Its caption starts with a symbol ("  📁  name"); measuring a
// colour emoji means decoding its bitmap, and a list of hundreds of rows measures each of
// them several times while it is laid out. The symbol's width is measured once per font,
// the rest of the caption as plain text.

#include <QPushButton>

namespace corvane {

class RowButton : public QPushButton {
public:
    explicit RowButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent *event) override;

private:
    mutable QSize hint_;
    mutable QString hint_text_;
};

} // namespace corvane
