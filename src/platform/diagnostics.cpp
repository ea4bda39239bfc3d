#include "platform/diagnostics.h"

#include <atomic>

namespace corvane {

namespace {
// Constant-initialised, so a sink installed by any static initialiser is never overwritten.
constinit std::atomic<DiagnosticSink> g_sink{nullptr};
} // namespace

void set_diagnostic_sink(DiagnosticSink sink) { g_sink = sink; }

void diagnostic(const QString &message)
{
    if (const DiagnosticSink sink = g_sink.load())
        sink(message);
}

} // namespace corvane
