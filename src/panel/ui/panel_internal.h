#pragma once
// Shared by the panel's own source files only.

#include "core/config.h"
#include "panel/ui/floating_panel.h"

#include <QString>

namespace corvane {

// Runs a socket when it is filled, else says the feature is not part of this build.
template <typename F, typename... Args>
void call_or_say(FloatingPanel &panel, const F &socket, const QString &feature, Args &&...args)
{
    if (!socket) {
        panel.not_in_build(feature);
        return;
    }
    try {
        socket(panel, std::forward<Args>(args)...);
    } catch (const std::exception &e) {
        log(feature + QStringLiteral(" error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
