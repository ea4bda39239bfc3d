#include "index/pdf_text.h"

#include "core/mupdf_context.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifdef CORVANE_HAVE_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace corvane {

namespace {
std::atomic<bool> g_disabled{false};
}

void pdf_engine_set_disabled(bool disabled) { g_disabled = disabled; }

std::string text_fit_to_search(std::string_view text)
{
    const QByteArray b = QString::fromUtf8(text.data(), qsizetype(text.size()))
                             .normalized(QString::NormalizationForm_KC)
                             .toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

#ifdef CORVANE_HAVE_MUPDF

namespace {

// A modest resource store: text extraction keeps fonts, not images, and a long content
// pass should not hold the default quarter gigabyte.
constexpr size_t STORE_BYTES = 64 << 20;

using Clock = std::chrono::steady_clock;

// The cookie's abort flag is a plain int that MuPDF polls; the watchdog and the exit path
// set it from other threads, so every access of ours is atomic.
void request_abort(fz_cookie &cookie) { std::atomic_ref<int>(cookie.abort).store(1); }

bool abort_requested(fz_cookie &cookie) { return std::atomic_ref<int>(cookie.abort).load() != 0; }

// One extraction in progress: MuPDF checks its cookie's abort flag while it interprets a
// page, so a watchdog can end a page that runs past the file's deadline, and process exit
// can end every extraction at once.
struct Active {
    fz_cookie cookie = {};
    Clock::time_point deadline;
};

// Allocated once and never freed: the watchdog thread may still look at it while the
// process ends.
struct Registry {
    std::mutex mu;
    std::condition_variable wake;
    std::vector<Active *> active;
    std::atomic<bool> shutdown{false};
    bool watchdog = false;
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

void watchdog_loop()
{
    Registry &r = registry();
    std::unique_lock<std::mutex> lk(r.mu);
    while (true) {
        // Idle until an extraction enrols; while any runs, look at the deadlines twice a second.
        if (r.active.empty())
            r.wake.wait(lk, [&r] { return !r.active.empty(); });
        else
            r.wake.wait_for(lk, std::chrono::milliseconds(500));
        const auto now = Clock::now();
        for (Active *a : r.active) {
            if (now > a->deadline || r.shutdown)
                request_abort(a->cookie);
        }
    }
}

void enrol(Active *a)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    if (!r.watchdog) {
        r.watchdog = true;
        std::thread(watchdog_loop).detach();
    }
    if (r.shutdown)
        request_abort(a->cookie);
    r.active.push_back(a);
    r.wake.notify_one();
}

void leave(Active *a)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    r.active.erase(std::remove(r.active.begin(), r.active.end(), a), r.active.end());
}

struct StopCheck {
    const std::function<bool()> *should_stop;
    Active *active;
    bool stopped = false;
};

extern "C" int check_between_pages(void *opaque)
{
    auto *c = static_cast<StopCheck *>(opaque);
    if (registry().shutdown || (*c->should_stop && (*c->should_stop)())) {
        c->stopped = true;
        return 1;
    }
    return abort_requested(c->active->cookie) || Clock::now() > c->active->deadline;
}

// Plain C control flow only: fz_try/fz_catch jump with longjmp, which must not cross a
// C++ object with a destructor. Gives the text buffer (caller drops it) or null.
fz_buffer *extract_c(fz_context *ctx, const char *path, int (*interrupt)(void *), void *opaque,
                     fz_cookie *cookie)
{
    fz_document *volatile doc = nullptr;
    fz_page *volatile page = nullptr;
    fz_stext_page *volatile stext = nullptr;
    fz_device *volatile dev = nullptr;
    fz_buffer *volatile out = nullptr;
    fz_buffer *volatile part = nullptr;
    volatile int ok = 0;
    fz_var(doc);
    fz_var(page);
    fz_var(stext);
    fz_var(dev);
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
            // As fz_new_stext_page_from_page does, with a cookie that can abort the page.
            stext = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
            dev = fz_new_stext_device(ctx, stext, &opts);
            fz_run_page_contents(ctx, page, dev, fz_identity, cookie);
            fz_close_device(ctx, dev);
            fz_drop_device(ctx, dev);
            dev = nullptr;
            if (abort_requested(*cookie))
                fz_throw(ctx, FZ_ERROR_GENERIC, "aborted");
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
        fz_drop_device(ctx, dev);
        fz_drop_buffer(ctx, part);
        fz_drop_stext_page(ctx, stext);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) { ok = 0; }
    if (!ok) {
        fz_drop_buffer(ctx, out);
        return nullptr;
    }
    return out;
}

} // namespace

bool pdf_engine_available() { return !g_disabled && mupdf_thread_context(STORE_BYTES) != nullptr; }

void pdf_release_thread_memory() { mupdf_drop_thread_context(); }

void pdf_abort_all()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    r.shutdown = true;
    for (Active *a : r.active)
        request_abort(a->cookie);
}

PdfText pdf_extract_text(const std::string &path, const std::function<bool()> &should_stop,
                         double seconds_limit)
{
    PdfText result;
    fz_context *ctx = g_disabled ? nullptr : mupdf_thread_context(STORE_BYTES);
    if (!ctx)
        return result;
    Active active;
    active.deadline = Clock::now() + std::chrono::microseconds(int64_t(seconds_limit * 1e6));
    StopCheck check{&should_stop, &active};
    enrol(&active);
    fz_buffer *buf = extract_c(ctx, path.c_str(), check_between_pages, &check, &active.cookie);
    leave(&active);
    if (registry().shutdown)
        check.stopped = true;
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

bool pdf_engine_available() { return false; }

void pdf_abort_all() {}

void pdf_release_thread_memory() {}

PdfText pdf_extract_text(const std::string &, const std::function<bool()> &, double) { return {}; }

#endif

} // namespace corvane
