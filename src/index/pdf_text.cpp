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

namespace {

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

void append_normalised(std::string &out, std::string_view piece)
{
    const QByteArray b = QString::fromUtf8(piece.data(), qsizetype(piece.size()))
                             .normalized(QString::NormalizationForm_KC)
                             .toUtf8();
    out.append(b.constData(), size_t(b.size()));
}

} // namespace

void TextFitter::take(std::string_view text, bool last)
{
    // Most PDF text is ASCII, which NFKC leaves as it is, and no normalisation reaches across
    // an ASCII character: it is a starter that nothing before it composes with and that no
    // mark moves past. So only each run of other bytes is normalised, together with the ASCII
    // character before it (which may take a following combining mark: "e" and U+0301, "="
    // and U+0338), and the rest is copied. Malformed bytes lie inside such runs and become
    // U+FFFD there as they would in the whole text. What may go on in the next piece (a run
    // at the end, or the last ASCII character) waits for it.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t j = i;
        while (j < n && ascii(text[j]))
            ++j;
        if (j == n) {
            const size_t keep = last ? n : n - 1;
            out_.append(text.substr(i, keep - i));
            pending_.assign(text.substr(keep));
            return;
        }
        const size_t from = j > i ? j - 1 : j;
        out_.append(text.substr(i, from - i));
        size_t end = j;
        while (end < n && !ascii(text[end]))
            ++end;
        if (end == n && !last) {
            pending_.assign(text.substr(from));
            return;
        }
        append_normalised(out_, text.substr(from, end - from));
        i = end;
    }
    pending_.clear();
}

void TextFitter::append(std::string_view piece)
{
    if (pending_.empty()) {
        take(piece, false);
        return;
    }
    std::string joined = std::move(pending_);
    joined.append(piece);
    take(joined, false);
}

std::string TextFitter::finish()
{
    std::string rest = std::move(pending_);
    take(rest, true);
    return std::move(out_);
}

std::string text_fit_to_search(std::string_view text)
{
    TextFitter f;
    f.append(text);
    return f.finish();
}

namespace {

// The code point that starts at `at` of valid UTF-8 text.
char32_t code_point_at(std::string_view text, size_t at)
{
    const auto b = [&](size_t k) {
        return k < text.size() ? char32_t(static_cast<unsigned char>(text[k])) : char32_t(0);
    };
    const char32_t c = b(at);
    if (c < 0x80)
        return c;
    if (c < 0xE0)
        return ((c & 0x1F) << 6) | (b(at + 1) & 0x3F);
    if (c < 0xF0)
        return ((c & 0x0F) << 12) | ((b(at + 1) & 0x3F) << 6) | (b(at + 2) & 0x3F);
    return ((c & 0x07) << 18) | ((b(at + 1) & 0x3F) << 12) | ((b(at + 2) & 0x3F) << 6) |
           (b(at + 3) & 0x3F);
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

int64_t trimmed_length(std::string_view text)
{
    size_t lo = 0;
    size_t hi = text.size();
    while (lo < hi && QChar::isSpace(code_point_at(text, lo))) {
        ++lo;
        while (lo < hi && continuation(text[lo]))
            ++lo;
    }
    while (hi > lo) {
        size_t at = hi - 1;
        while (at > lo && continuation(text[at]))
            --at;
        if (!QChar::isSpace(code_point_at(text, at)))
            break;
        hi = at;
    }
    int64_t n = 0;
    for (size_t k = lo; k < hi; ++k)
        n += !continuation(text[k]);
    return n;
}

#ifdef CORVANE_HAVE_MUPDF

namespace {

// A small resource store: text extraction keeps fonts, not images, and a content pass runs
// a context per core (at 64 MiB each, fifteen workers reached 500 MB). Below 16 MiB the
// fonts of a long manual are loaded again page after page.
constexpr size_t STORE_BYTES = 16 << 20;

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

// Takes each page's text as it is extracted; false when it could not (out of memory).
extern "C" typedef int (*PageSink)(void *opaque, const unsigned char *text, size_t len);

// Plain C control flow only: fz_try/fz_catch jump with longjmp, which must not cross a
// C++ object with a destructor. Gives true when every page's text went to the sink.
bool extract_c(fz_context *ctx, const char *path, int (*interrupt)(void *), void *opaque,
               fz_cookie *cookie, PageSink sink, void *sink_opaque)
{
    fz_document *volatile doc = nullptr;
    fz_page *volatile page = nullptr;
    fz_stext_page *volatile stext = nullptr;
    fz_device *volatile dev = nullptr;
    fz_buffer *volatile part = nullptr;
    volatile int ok = 0;
    fz_var(doc);
    fz_var(page);
    fz_var(stext);
    fz_var(dev);
    fz_var(part);
    fz_try(ctx)
    {
        // The PDF handler alone: a file named .pdf that is something else fails here.
        doc = reinterpret_cast<fz_document *>(pdf_open_document(ctx, path));
        if (fz_needs_password(ctx, doc))
            fz_throw(ctx, FZ_ERROR_GENERIC, "encrypted");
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
            unsigned char *data = nullptr;
            const size_t len = fz_buffer_storage(ctx, part, &data);
            if (!sink(sink_opaque, data, len))
                fz_throw(ctx, FZ_ERROR_GENERIC, "out of memory");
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
    return ok != 0;
}

// Each page's text is normalised as it comes, so no copy of the whole raw text is made.
extern "C" int fit_page(void *opaque, const unsigned char *text, size_t len)
{
    try {
        static_cast<TextFitter *>(opaque)->append(
            std::string_view(reinterpret_cast<const char *>(text), len));
        return 1;
    } catch (...) {
        return 0;
    }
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
    TextFitter fitter;
    const bool ok = extract_c(ctx, path.c_str(), check_between_pages, &check, &active.cookie,
                              fit_page, &fitter);
    leave(&active);
    if (registry().shutdown)
        check.stopped = true;
    if (!ok) {
        result.outcome = check.stopped ? PdfOutcome::Stopped : PdfOutcome::Failed;
        return result;
    }
    result.text = fitter.finish();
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
