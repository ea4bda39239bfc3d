#pragma once
// Where the platform layer's own failures go: the program's log, which the layer above
// installs, since the platform knows nothing of the program's folders.

#include <QString>

namespace corvane {

using DiagnosticSink = void (*)(const QString &message);
// Any thread; the sink is called from the thread that reports.
void set_diagnostic_sink(DiagnosticSink sink);
// Writes one line through the sink ("{operation} error: {what}"); nothing without a sink.
void diagnostic(const QString &message);

} // namespace corvane
