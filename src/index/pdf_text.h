#pragma once
// Plain text of a PDF through MuPDF's C API: one MuPDF context per thread, made on first use
// and reused for every file that thread extracts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Extraction of one file is abandoned once this many seconds have passed (checked between
// pages and, by a watchdog, about twice a second inside a page), so a pathological
// document cannot hold the content pass; such a file counts as not extractable.
inline constexpr double PDF_SECONDS_PER_FILE = 120.0;

enum class PdfOutcome { Text, Failed, Stopped };

struct PdfText {
    PdfOutcome outcome = PdfOutcome::Failed;
    std::string text;
};

// Extracted text as it is stored and searched: valid UTF-8 (a malformed sequence, such as an
// encoded lone surrogate, becomes U+FFFD) in compatibility normal form (NFKC), so that the
// ligature "ﬁ" is the letters "fi" and "diﬀerent" is found as "different".
std::string text_fit_to_search(std::string_view text);

// The same for a text that arrives in pieces (a PDF's pages): the result is that of the
// whole text at once.
class TextFitter {
public:
    void append(std::string_view piece);
    std::string finish();

private:
    void take(std::string_view text, bool last);
    std::string out_;
    std::string pending_;
};

// The number of characters of valid UTF-8 text with white space (as QString::trimmed takes
// it) trimmed at both ends.
int64_t trimmed_length(std::string_view text);

// True when this build has the PDF engine and it is not switched off.
bool pdf_engine_available();
void pdf_engine_set_disabled(bool disabled);

// Ends every extraction in progress and refuses new ones; for process exit.
void pdf_abort_all();

// Frees the calling thread's MuPDF context and the fonts and objects its store holds; the
// thread's next extraction makes a new one. For the end of a content pass.
void pdf_release_thread_memory();

// Every page's text in document order, concatenated and fit to search (text_fit_to_search,
// page by page as it is extracted). Failed for a document that does not
// open, needs a password, or fails on any page; Stopped when `should_stop` turned true
// between pages. MuPDF's own warnings and errors never reach the console.
PdfText pdf_extract_text(const std::string &path, const std::function<bool()> &should_stop = {},
                         double seconds_limit = PDF_SECONDS_PER_FILE);

} // namespace corvane
