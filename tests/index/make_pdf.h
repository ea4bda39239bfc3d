#pragma once
// Writes small, valid PDF files by hand for the content tests and benchmarks: pages of
// Helvetica text (with ligatures), image-only pages, an encrypted document and a stream padding
// that makes a file any size (sparse, so a 60 MiB file costs no disk).

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvane::test {

struct PdfPage {
    std::vector<std::string> lines; // drawn top-down in 6 pt Helvetica; empty: image only
};

inline std::string pdf_escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The bytes of a PDF. `padding` adds an unused stream of that many zero bytes, written as a
// hole by write_pdf; `encrypt` adds a standard security handler whose password is not empty.
struct PdfBytes {
    std::string head;
    int64_t hole = 0;
    std::string tail;
    int64_t size() const { return int64_t(head.size()) + hole + int64_t(tail.size()); }
};

inline PdfBytes build_pdf(const std::vector<PdfPage> &pages, int64_t padding = -1,
                          bool encrypt = false)
{
    std::vector<std::string> objs; // object n is objs[n-1]
    const int n_pages = int(pages.size());
    // 1 catalog, 2 pages, 3 font, then page + content pairs.
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n_pages; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n_pages) +
                   " >>");
    // Codes 1 to 5 draw the ligature glyphs fi, fl, ff, ffi and ffl, as typeset text does.
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type "
                   "/Encoding /Differences [1 /fi /fl /ff /ffi /ffl] >> >>");
    for (int i = 0; i < n_pages; ++i) {
        std::string content;
        if (pages[i].lines.empty()) {
            content =
                "q 200 0 0 200 100 300 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x80\x10\xf0\x40 EI Q";
        } else {
            content = "BT /F1 6 Tf 8 TL 20 770 Td ";
            for (const std::string &l : pages[i].lines)
                content += "(" + pdf_escape(l) + ") Tj T* ";
            content += "ET";
        }
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                       "/Font << /F1 3 0 R >> >> /Contents " +
                       std::to_string(5 + 2 * i) + " 0 R >>");
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                       "\nendstream");
    }
    if (encrypt) {
        objs.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'a') + "> /U <" +
                       std::string(64, 'b') + "> /P -4 >>");
    }
    PdfBytes out;
    std::string *cur = &out.head;
    std::vector<int64_t> offsets;
    cur->append("%PDF-1.4\n");
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(out.size());
        cur->append(std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n");
    }
    int n_objs = int(objs.size());
    if (padding >= 0) {
        offsets.push_back(out.size());
        ++n_objs;
        cur->append(std::to_string(n_objs) + " 0 obj\n<< /Length " + std::to_string(padding) +
                    " >>\nstream\n");
        out.hole = padding;
        cur = &out.tail;
        cur->append("\nendstream\nendobj\n");
    }
    const int64_t xref = out.size();
    cur->append("xref\n0 " + std::to_string(n_objs + 1) + "\n0000000000 65535 f \n");
    for (int64_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(off));
        cur->append(line);
    }
    cur->append("trailer\n<< /Size " + std::to_string(n_objs + 1) + " /Root 1 0 R");
    if (encrypt) {
        cur->append(" /Encrypt " + std::to_string(objs.size()) + " 0 R /ID [<" +
                    std::string(32, 'c') + "> <" + std::string(32, 'c') + ">]");
    }
    cur->append(" >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return out;
}

// Padding that makes the file exactly `total` bytes (the digits of the length and the
// offsets after it shift with it, so a few rounds settle it).
inline PdfBytes build_pdf_of_size(const std::vector<PdfPage> &pages, int64_t total)
{
    int64_t pad = 0;
    for (int i = 0; i < 8; ++i) {
        const PdfBytes b = build_pdf(pages, pad);
        if (b.size() == total)
            return b;
        pad += total - b.size();
    }
    return build_pdf(pages, pad);
}

inline bool write_pdf(const std::string &path, const PdfBytes &b)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, b.head.data(), b.head.size()) == ssize_t(b.head.size());
    if (b.hole > 0)
        ok = ok && ::lseek(fd, b.hole, SEEK_CUR) >= 0;
    ok = ok && ::write(fd, b.tail.data(), b.tail.size()) == ssize_t(b.tail.size());
    ::close(fd);
    return ok;
}

inline bool write_pdf(const std::string &path, const std::vector<PdfPage> &pages)
{
    return write_pdf(path, build_pdf(pages));
}

} // namespace corvane::test
