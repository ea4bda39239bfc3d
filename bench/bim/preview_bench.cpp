// Re-Name preview render: first preview (a fresh thread, so a fresh MuPDF context, as in a
// new tool process) and re-render after a resize (the same thread), p50 and p95 of wall and
// CPU time, and the peak memory a render adds, on generated drawing sheets: A1 and A0 vector
// plans and a scanned A1 sheet. When mutool (mupdf-tools) is installed, each round also runs
// `mutool draw` at the same resolution as a peer, interleaved with ours.
//
//   preview_bench [--dir DIR] [--runs N]     generates the sheets in DIR, then times them
//   preview_bench --write DIR                only writes the sheets (for trying the tool)

#include "../../tests/bim/drawing_pdf.h"
#include "bim/preview.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

// The pane of the docked 800 x 500 window, less its margins.
const QSize SPACE = preview_space(QSize(338, 440));

struct Sheet {
    const char *file;
    const char *label;
};

const Sheet SHEETS[] = {
    {"a1_vector.pdf", "A1 vector plan (1,120 rooms, 45k strokes)"},
    {"a0_vector_dense.pdf", "A0 vector plan, dense (4,480 rooms, 230k strokes)"},
    {"a1_scan.pdf", "A1 scanned sheet (200 dpi grey JPEG, 6622x4677)"},
};

QByteArray scan_jpeg(int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    img.fill(236);
    QPainter p(&img);
    p.setPen(QPen(QColor(40, 40, 40), 3));
    for (int x = 100; x < w - 100; x += 140)
        p.drawLine(x, 100, x + 60, h - 300);
    for (int y = 100; y < h - 300; y += 120)
        p.drawLine(100, y, w - 100, y + 20);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 60));
    p.drawText(w - 2400, h - 150, QStringLiteral("ABC-XYZ-ZZ-GF-DR-A-1001 Survey"));
    p.end();
    // Paper grain, so the JPEG is as busy as a real scan.
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y) {
        uchar *line = img.scanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = uchar(std::clamp(int(line[x]) + int(rng.bounded(17)) - 8, 0, 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 75);
    return bytes;
}

bool write_sheets(const QString &dir)
{
    QDir().mkpath(dir);
    auto put = [&](const char *name, const std::string &bytes) {
        std::ofstream out(QDir(dir).filePath(QLatin1String(name)).toStdString(), std::ios::binary);
        out << bytes;
        return bool(out);
    };
    const int sw = 6622, sh = 4677; // A1 at 200 dpi
    return put("a1_vector.pdf", drawing_pdf(A1_W, A1_H, 40, 28, 30)) &&
           put("a0_vector_dense.pdf", drawing_pdf(A0_W, A0_H, 80, 56, 40)) &&
           put("a1_scan.pdf", scanned_pdf(A1_W, A1_H, scan_jpeg(sw, sh), sw, sh));
}

long status_kib(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double thread_cpu_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// `mutool draw` of page 1 at the resolution of `scale`, as a process; wall ms.
double mutool_ms(const QString &mutool, const QString &path, double scale)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(mutool,
            {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
             QString::number(scale * 72, 'f', 3), QStringLiteral("-o"),
             QStringLiteral("/tmp/corvane-preview-bench-peer.pnm"), path, QStringLiteral("1")});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const size_t lo = size_t(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

// One sheet's rounds, in a process of its own so that its peak memory is its own.
int bench_sheet(const QString &dir, int runs, const Sheet &s)
{
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    const QString path = QDir(dir).filePath(QLatin1String(s.file));
    std::vector<double> first, first_cpu, again, peer, ratio;
    const long base = status_kib("VmRSS:");
    PdfRender last;
    for (int r = 0; r < runs; ++r) {
        // Interleaved: ours cold, ours again, the peer, so load hits them alike.
        std::thread([&] {
            QElapsedTimer t;
            t.start();
            const double cpu = thread_cpu_ms();
            last = render_pdf_first_page(path, SPACE);
            first.push_back(t.nsecsElapsed() / 1e6);
            first_cpu.push_back(thread_cpu_ms() - cpu);
            t.restart();
            render_pdf_first_page(path, SPACE);
            again.push_back(t.nsecsElapsed() / 1e6);
        }).join();
        if (!last.error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", s.file, qPrintable(last.error));
            return 1;
        }
        if (!mutool.isEmpty()) {
            peer.push_back(mutool_ms(mutool, path, last.scale));
            ratio.push_back(first.back() / peer.back());
        }
    }
    std::printf("| %s | %.1f | %dx%d | %.0f / %.0f | %.0f | %.0f / %.0f | %.1f | ", s.label,
                QFileInfo(path).size() / 1048576.0, last.pixels.width, last.pixels.height,
                percentile(first, 0.5), percentile(first, 0.95), percentile(first_cpu, 0.5),
                percentile(again, 0.5), percentile(again, 0.95),
                (status_kib("VmHWM:") - base) / 1024.0);
    if (peer.empty())
        std::printf("- | - |\n");
    else
        std::printf("%.0f | %.2f |\n", percentile(peer, 0.5), percentile(ratio, 0.5));
    QFile::remove(QStringLiteral("/tmp/corvane-preview-bench-peer.pnm"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // QPainter and the JPEG writer
    QString dir = QStringLiteral("/tmp/corvane-preview-bench");
    int runs = 21;
    int sheet = -1;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--write") && i + 1 < argc)
            return write_sheets(QString::fromLocal8Bit(argv[++i])) ? 0 : 1;
        if (a == QLatin1String("--dir") && i + 1 < argc)
            dir = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--runs") && i + 1 < argc)
            runs = std::max(3, QString::fromLocal8Bit(argv[++i]).toInt());
        else if (a == QLatin1String("--sheet") && i + 1 < argc)
            sheet = QString::fromLocal8Bit(argv[++i]).toInt();
    }
    if (sheet >= 0 && sheet < int(std::size(SHEETS)))
        return bench_sheet(dir, runs, SHEETS[sheet]);
    if (!write_sheets(dir)) {
        std::fprintf(stderr, "cannot write the sheets in %s\n", qPrintable(dir));
        return 1;
    }
    std::printf("Space %dx%d px, %d runs each; first = fresh thread and MuPDF context, "
                "again = same thread (a resize); peak added = the sheet's process at its "
                "peak less before its first render\n\n",
                SPACE.width(), SPACE.height(), runs);
    std::printf("| sheet | file MB | pixels | first p50 / p95 ms | first CPU p50 ms | again p50 / "
                "p95 ms | peak added MiB | mutool draw p50 ms | first / mutool |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (int i = 0; i < int(std::size(SHEETS)); ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--dir"), dir, QStringLiteral("--runs"), QString::number(runs),
                     QStringLiteral("--sheet"), QString::number(i)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return 1;
    }
    return 0;
}
