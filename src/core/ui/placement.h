#pragma once
// Windows that fit the screen they open on. Sizes are a window's client area, as Qt's own;
// positions are its frame's. Call these before a window is first shown: the window manager
// then maps it in place (a shown window is moved where it is).

#include <QMargins>
#include <QRect>
#include <QScrollArea>

class QWidget;

namespace corvane {

// The window's frame (decorations included) as the window manager has it once shown.
QRect frame_rect(const QWidget *window);

// Where a window's frame may go: the available area (panels and docks left out) of the
// screen that holds the window's centre, the primary screen when none does.
QRect available_area(const QWidget *window);
QRect available_area_at(const QPoint &point);

// The frame the window manager puts around `window` (title bar, borders): its own once it
// is shown, else that of another shown window of the program, else a typical one.
QMargins expected_decorations(const QWidget *window);

// `wanted` cut to what fits `available` with `decorations` around it.
QSize fitted_size(const QSize &wanted, const QRect &available, const QMargins &decorations);
// The same on the screen `window` opens on.
QSize fitted_size(const QWidget *window, const QSize &wanted);

// Moves `window` so that its frame lies inside the available area of its screen, as far as
// its size allows.
void keep_on_screen(QWidget *window);

// Centres the window's frame on the frame of `over`, or on the available area of the
// screen when `over` is none, after fitting its size (its size hint, unless it was given a
// size) to that screen; never outside the area. `fixed` also makes that size its fixed one.
void centre_window(QWidget *window, const QWidget *over = nullptr, bool fixed = false);

// A scroll area for the part of a window that may outgrow the screen (a form, a list of
// colleagues or attachments): it asks for its content's whole size, so a window whose
// content fits looks as it would without it, and scrolls vertically when given less. Its
// content takes the window's background.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Rows added to the content later (a listing that answered) change what it asks for.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int bar_room() const;
};

// How tall `part` of `window` may grow for the whole window, laid out by its size hint, to
// fit the available area of its screen, with `reserve` pixels left for text that may still
// grow elsewhere in it.
int height_left_for(const QWidget *window, const QWidget *part, int reserve = 0);
// Caps the scroll area at that height: for windows whose layout fixes their size.
void fit_scroll_to_screen(QWidget *window, QScrollArea *scroll, int reserve = 0);

} // namespace corvane
