#pragma once
// Top-level windows of the desktop, through the window system (X11 here).

#include <QRect>
#include <QString>
#include <optional>

namespace corvane {

// The frame rectangle (decorations included) of the shown top-level window whose title is
// exactly `title`. Nothing when there is none or no window system; `error` says why when
// the lookup itself failed.
std::optional<QRect> find_window_frame(const QString &title, QString *error = nullptr);

} // namespace corvane
