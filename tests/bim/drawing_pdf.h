#pragma once
// Drawing-shaped PDFs for the preview tests and benchmarks: a sheet of rooms drawn as
// stroked walls, hatching and dimension text with a title block (what a CAD program
// exports), or a scanned sheet (one JPEG image filling the page). Streams are Flate-packed
// as exported drawings are.

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane::test {

// Sheet sizes in points, landscape as drawings are plotted.
inline constexpr double A1_W = 2384, A1_H = 1684;
inline constexpr double A0_W = 3370, A0_H = 2384;

inline std::string pdf_from_objects(const std::vector<std::string> &objs)
{
    std::string out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline std::string flate_stream(const std::string &dict_extra, const QByteArray &data)
{
    // qCompress gives a zlib stream after a four-byte length.
    const QByteArray packed = qCompress(data, 6).mid(4);
    return "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode" + dict_extra +
           " >>\nstream\n" + packed.toStdString() + "\nendstream";
}

// `rooms_x` x `rooms_y` rooms, each with four walls, `hatch` hatching lines and a label;
// the path count grows with rooms x hatch.
inline std::string drawing_pdf(double w, double h, int rooms_x, int rooms_y, int hatch)
{
    QByteArray c;
    c.reserve(rooms_x * rooms_y * (hatch + 8) * 40);
    auto num = [](double v) {
        return QByteArray::number(v, 'f', 2);
    };
    const double margin = 40, title_h = 120;
    const double cell_w = (w - 2 * margin) / rooms_x;
    const double cell_h = (h - 2 * margin - title_h) / rooms_y;
    c += "0 0 0 RG 0.25 w\n";
    for (int iy = 0; iy < rooms_y; ++iy) {
        for (int ix = 0; ix < rooms_x; ++ix) {
            const double x0 = margin + ix * cell_w, y0 = margin + title_h + iy * cell_h;
            c += "1.2 w " + num(x0) + " " + num(y0) + " " + num(cell_w) + " " + num(cell_h) +
                 " re S 0.1 w\n";
            for (int k = 1; k <= hatch; ++k) {
                const double t = double(k) / (hatch + 1);
                c += num(x0 + t * cell_w) + " " + num(y0) + " m " + num(x0) + " " +
                     num(y0 + t * cell_h) + " l S\n";
            }
            c += "BT /F1 4 Tf " + num(x0 + 3) + " " + num(y0 + cell_h - 6) + " Td (R" +
                 QByteArray::number(iy * rooms_x + ix) + " 12.5 m2) Tj ET\n";
        }
    }
    c += "2 w " + num(margin) + " " + num(margin) + " " + num(w - 2 * margin) + " " + num(title_h) +
         " re S BT /F1 18 Tf " + num(w - 700) + " " + num(margin + 60) +
         " Td (ABC-XYZ-ZZ-GF-DR-A-1001 General arrangement) Tj ET\n";
    const std::string wh = std::to_string(int(w)) + " " + std::to_string(int(h));
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + wh +
            "] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        flate_stream("", c),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
}

// One page showing a JPEG of `px_w` x `px_h` grey pixels across the whole sheet.
inline std::string scanned_pdf(double w, double h, const QByteArray &jpeg, int px_w, int px_h)
{
    const std::string wh = std::to_string(int(w)) + " " + std::to_string(int(h));
    const std::string content =
        "q " + std::to_string(int(w)) + " 0 0 " + std::to_string(int(h)) + " 0 0 cm /Im0 Do Q";
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + wh +
            "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(px_w) + " /Height " +
            std::to_string(px_h) +
            " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
            std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg.toStdString() + "\nendstream",
    });
}

} // namespace corvane::test
