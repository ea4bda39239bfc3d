/*
 * Keeps one MuPDF context per thread in thread-local storage, created on first use with silenced
 * warning and error callbacks, and dropped when the thread ends or on request.
 */
#include "core/mupdf_context.h"

#ifdef CORVANE_HAVE_MUPDF
extern "C" {
#include <mupdf/fitz.h>
}

namespace corvane {

namespace {

void quiet(void *, const char *) {}

struct ThreadContext {
    fz_context *ctx = nullptr;
    bool tried = false;
    ~ThreadContext()
    {
        if (ctx)
            fz_drop_context(ctx);
    }
};

thread_local ThreadContext t_context;

} // namespace

fz_context *mupdf_thread_context(size_t store_bytes)
{
    // `tried` keeps a failed fz_new_context failed for this thread instead of retrying on every
    // call, until mupdf_drop_thread_context resets it.
    if (!t_context.tried) {
        t_context.tried = true;
        t_context.ctx = fz_new_context(nullptr, nullptr, store_bytes);
        if (t_context.ctx) {
            fz_set_warning_callback(t_context.ctx, quiet, nullptr);
            fz_set_error_callback(t_context.ctx, quiet, nullptr);
        }
    }
    return t_context.ctx;
}

void mupdf_drop_thread_context()
{
    if (t_context.ctx)
        fz_drop_context(t_context.ctx);
    t_context.ctx = nullptr;
    t_context.tried = false;
}

} // namespace corvane
#else
namespace corvane {
void mupdf_drop_thread_context() {}
} // namespace corvane
#endif
