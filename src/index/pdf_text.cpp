#include "index/pdf_text.h"

#include <chrono>

#ifdef CORVANE_HAVE_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace corvane
{

namespace
{
std::atomic<bool> g_disabled{false};
}

void pdf_engine_set_disabled(bool disabled)
{
    g_disabled = disabled;
}

#ifdef CORVANE_HAVE_MUPDF

namespace
{

void quiet(void *, const char *) {}

// A context of its own per thread: contexts are not shared, so MuPDF needs no locks, and the
// font and resource caches it builds stay warm from one file to the next.
struct ThreadContext {
    fz_context *ctx = nullptr;
    bool tried = false;
    ~ThreadContext()
    {
        if (ctx)
            fz_drop_context(ctx);
    }
    fz_context *get()
    {
        if (!tried) {
            tried = true;
            // A modest resource store: text extraction keeps fonts, not images, and a long
            // content pass should not hold the default quarter gigabyte.
            ctx = fz_new_context(nullptr, nullptr, 64 << 20);
            if (ctx) {
                fz_set_warning_callback(ctx, quiet, nullptr);
                fz_set_error_callback(ctx, quiet, nullptr);
            }
        }
        return ctx;
    }
};

thread_local ThreadContext t_context;

struct StopCheck {
    const std::function<bool()> *should_stop;
    std::chrono::steady_clock::time_point deadline;
    bool stopped = false;
    bool timed_out = false;
};

extern "C" int check_between_pages(void *opaque)
{
    auto *c = static_cast<StopCheck *>(opaque);
    if (*c->should_stop && (*c->should_stop)()) {
        c->stopped = true;
        return 1;
    }
    if (std::chrono::steady_clock::now() > c->deadline) {
        c->timed_out = true;
        return 1;
    }
    return 0;
}

// Plain C control flow only: fz_try/fz_catch jump with longjmp, which must not cross a
// C++ object with a destructor. Gives the text buffer (caller drops it) or null.
fz_buffer *extract_c(fz_context *ctx, const char *path, int (*interrupt)(void *), void *opaque)
{
    fz_document *volatile doc = nullptr;
    fz_page *volatile page = nullptr;
    fz_stext_page *volatile stext = nullptr;
    fz_buffer *volatile out = nullptr;
    fz_buffer *volatile part = nullptr;
    volatile int ok = 0;
    fz_var(doc);
    fz_var(page);
    fz_var(stext);
    fz_var(out);
    fz_var(part);
    fz_try(ctx)
    {
        // The PDF handler alone: a file named .pdf that is something else fails here.
        doc = reinterpret_cast<fz_document *>(pdf_open_document(ctx, path));
        if (fz_needs_password(ctx, doc))
            fz_throw(ctx, FZ_ERROR_GENERIC, "encrypted");
        out = fz_new_buffer(ctx, 4096);
        const int pages = fz_count_pages(ctx, doc);
        // Every real PDF has a page; none means the page tree is lost.
        if (pages <= 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no pages");
        fz_stext_options opts = {};
        opts.flags =
            FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
        for (int i = 0; i < pages; ++i) {
            if (interrupt(opaque))
                fz_throw(ctx, FZ_ERROR_GENERIC, "interrupted");
            page = fz_load_page(ctx, doc, i);
            stext = fz_new_stext_page_from_page(ctx, page, &opts);
            part = fz_new_buffer_from_stext_page(ctx, stext);
            fz_append_buffer(ctx, out, part);
            fz_drop_buffer(ctx, part);
            part = nullptr;
            fz_drop_stext_page(ctx, stext);
            stext = nullptr;
            fz_drop_page(ctx, page);
            page = nullptr;
        }
        ok = 1;
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, part);
        fz_drop_stext_page(ctx, stext);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        ok = 0;
    }
    if (!ok) {
        fz_drop_buffer(ctx, out);
        return nullptr;
    }
    return out;
}

} // namespace

bool pdf_engine_available()
{
    return !g_disabled && t_context.get() != nullptr;
}

PdfText pdf_extract_text(const std::string &path, const std::function<bool()> &should_stop,
                         double seconds_limit)
{
    PdfText result;
    fz_context *ctx = g_disabled ? nullptr : t_context.get();
    if (!ctx)
        return result;
    StopCheck check{&should_stop, std::chrono::steady_clock::now() +
                                      std::chrono::microseconds(int64_t(seconds_limit * 1e6))};
    fz_buffer *buf = extract_c(ctx, path.c_str(), check_between_pages, &check);
    if (!buf) {
        result.outcome = check.stopped ? PdfOutcome::Stopped : PdfOutcome::Failed;
        return result;
    }
    unsigned char *data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buf, &data);
    result.text.assign(reinterpret_cast<const char *>(data), len);
    fz_drop_buffer(ctx, buf);
    result.outcome = PdfOutcome::Text;
    return result;
}

#else // no MuPDF in this build: file-name search only

bool pdf_engine_available()
{
    return false;
}

PdfText pdf_extract_text(const std::string &, const std::function<bool()> &, double)
{
    return {};
}

#endif

} // namespace corvane
