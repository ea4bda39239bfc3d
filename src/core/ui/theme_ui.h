#pragma once
// The palette of a theme applied to a window: a QPalette for the standard widgets plus one
// style sheet for flat buttons, menus, check boxes and fields. Every window of the program
// goes through here, so the panel and the tools look alike.

#include "core/theme.h"

#include <QFont>
#include <QString>

class QWidget;

namespace corvane {

// The desktop's sans-serif face at a point size (the program's texts), and its monospace
// face (reference tables).
QFont ui_font(double point_size, bool bold = false);
QFont mono_font(double point_size);

// Colours the window and everything in it; `with_alpha` also applies the palette's opacity
// (only the panel does).
void apply_theme(QWidget *window, const ThemePalette &pal, bool with_alpha = false);
QString theme_style_sheet(const ThemePalette &pal);
// The scroll bars of the program's lists: thin, themed, shown only when the list overflows.
QString scroll_bar_style(const QString &handle, const QString &hover);
// Check boxes (and the ticks of list rows) as check_box_look describes them.
QString check_box_style(const ThemePalette &pal);

// The content of `window` in a widget of its own (object name "body") that carries
// `style_sheet`, so the message boxes and choosers the window owns keep the desktop's look
// instead of inheriting the sheet. Lay the content out on the returned widget.
QWidget *styled_body(QWidget *window, const QString &style_sheet);

// "color: #..; background: #..;" for a single widget.
QString colours(const QString &fg, const QString &bg);

} // namespace corvane
