#pragma once
// The panel's saved geometry text "WxH+X+Y" and keeping a saved position visible when the
// monitor it was on is gone.

#include <QRect>
#include <QString>
#include <optional>
#include <vector>

namespace corvane {

inline constexpr const char *DEFAULT_PANEL_GEOMETRY = "280x500+100+100";

// "WxH+X+Y" with optional blanks around it; each offset "+N", "-N" or "+-N".
std::optional<QRect> parse_geometry(const QString &text);
// Always "+" before each offset followed by the number with its sign: "280x500+-1920+100".
QString geometry_text(const QRect &rect);

// The saved geometry, or a corrected one when too little of it (less than 80 px, or the
// whole width or height when smaller) lies on any screen: moved onto the screen it
// overlaps most (else the first), keeping its size. `screens` are the screens' available
// areas; none leaves the text as it is. Unparseable text gives `fallback`. A correction is
// logged.
QString
clamp_geometry_to_visible(const QString &geometry, const std::vector<QRect> &screens,
                          const QString &fallback = QString::fromLatin1(DEFAULT_PANEL_GEOMETRY));

} // namespace corvane
