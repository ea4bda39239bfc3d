#pragma once
// Shared by the panel's own source files only.

#include "core/config.h"
#include "core/pins.h"
#include "panel/ui/floating_panel.h"

#include <QString>
#include <stdexcept>

namespace corvane {

// Runs one of the list's actions: a failure is logged as "{operation} error: {what}" and
// the panel keeps running; with `shown_on`, the user also reads it at the panel's foot.
template <typename F> void guarded(const char *operation, F &&f, FloatingPanel *shown_on = nullptr)
{
    try {
        f();
    } catch (const std::exception &e) {
        const QString what = QString::fromUtf8(e.what());
        log(QString::fromLatin1(operation) + QStringLiteral(" error: ") + what);
        if (shown_on)
            shown_on->notice(QStringLiteral("Couldn't finish that: %1").arg(what));
    }
}

// A change of pins that failed was logged by the change; the user reads it at the foot.
inline void say_if_failed(FloatingPanel &panel, const PinChange &change)
{
    if (change.failed())
        panel.notice(QStringLiteral("Couldn't finish that: %1").arg(change.error));
}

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
