#pragma once
// The panel's two tooltip styles, shown on pointer entry and removed on exit, beside any
// other hover handling of the widget.

#include "core/theme.h"

#include <QString>

class QWidget;

namespace corvane {

// The list tooltip: dark grey, white, wrapped at 360 px, 10 px right of the widget's left
// edge and 2 px below it.
void attach_list_tooltip(QWidget *widget, const QString &text);
// The tile strip's tooltip: the palette's button colours with a thin border, at the
// widget's left edge, 2 px below it.
void attach_tile_tooltip(QWidget *widget, const QString &text, const ThemePalette &pal);

} // namespace corvane
