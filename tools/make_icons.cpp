// Draws the program's two icons and writes them as .ico files:
//   make_icons <resources-folder>
// icon.ico: an amber tile with a lime swoosh mark; folder_green.ico: a lime folder.
// Small sizes are stored as 32-bit DIBs (readable everywhere), 256 px as PNG. The same
// pictures go into icons/hicolor/<size>/{apps/corvane,places/corvane-folder}.png for the
// desktop's icon theme, and mimetypes/corvane-shortcut.png: that folder with a shortcut
// arrow, the icon of .lnk files.

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>
#include <functional>

namespace {

const QColor AMBER(0xEF, 0xA6, 0x01);
const QColor AMBER_DARK(0xB9, 0x7C, 0x00);
const QColor LIME(0xA9, 0xCF, 0x00);
const QColor LIME_DARK(0x7C, 0x99, 0x00);
const QColor INK(0x26, 0x1D, 0x11);

// Every coordinate is a fraction of s, so one drawing serves every size: at s = 32 the tile is
// inset 1.28 px with a 6.4 px corner radius.
void draw_program_icon(QPainter &p, qreal s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(AMBER);
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    // A "C" ring in ink with a lime arrow head: a folder path coming round to hand.
    QPen ring(INK, s * 0.14, Qt::SolidLine, Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    const QRectF arc(s * 0.24, s * 0.24, s * 0.52, s * 0.52);
    // Qt angles are in sixteenths of a degree, counterclockwise from three o'clock, so the ring
    // runs from 40° round to 320° and leaves an 80° gap on the right; its upper end, near (0.70,
    // 0.33)·s, is where the lime head sits.
    p.drawArc(arc, 40 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(LIME);
    QPainterPath head;
    head.moveTo(s * 0.62, s * 0.16);
    head.lineTo(s * 0.90, s * 0.30);
    head.lineTo(s * 0.64, s * 0.46);
    head.closeSubpath();
    p.drawPath(head);
    p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.07, s * 0.07);
}

void draw_folder_icon(QPainter &p, qreal s)
{
    // The pen is at least 1 px wide: 1 px up to s = 32, 8 px at 256. It also outlines the tab and
    // both bodies, so each shape grows by half the pen width.
    p.setPen(QPen(LIME_DARK, qMax<qreal>(1.0, s / 32.0)));
    p.setBrush(LIME_DARK);
    QPainterPath tab;
    tab.moveTo(s * 0.08, s * 0.26);
    tab.lineTo(s * 0.08, s * 0.18);
    tab.lineTo(s * 0.40, s * 0.18);
    tab.lineTo(s * 0.48, s * 0.26);
    tab.closeSubpath();
    p.drawPath(tab);
    // The dark back body is drawn first and the lighter front from 0.34 down over it, leaving a
    // dark strip from 0.24 to 0.34 as the folder's back edge; swapping the order would hide that
    // strip.
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.24, s * 0.88, s * 0.62), s * 0.05, s * 0.05);
    p.setBrush(LIME);
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.34, s * 0.88, s * 0.54), s * 0.05, s * 0.05);
}

// A Windows shortcut file (.lnk): the folder with a shortcut arrow on a white badge, so
// that the files that stay shortcuts do not look like blank documents.
void draw_shortcut_icon(QPainter &p, qreal s)
{
    // The folder comes first so that the white badge covers its lower left corner.
    draw_folder_icon(p, s);
    const QRectF badge(s * 0.04, s * 0.50, s * 0.46, s * 0.46);
    p.setPen(QPen(INK, qMax<qreal>(1.0, s / 32.0)));
    p.setBrush(Qt::white);
    p.drawRoundedRect(badge, s * 0.05, s * 0.05);
    // A curved arrow from the lower left to the upper right of the badge.
    QPen shaft(INK, qMax<qreal>(1.5, s * 0.06), Qt::SolidLine, Qt::RoundCap);
    p.setPen(shaft);
    p.setBrush(Qt::NoBrush);
    QPainterPath curve;
    curve.moveTo(s * 0.14, s * 0.86);
    // The curve ends at x = 0.34 inside the triangle that follows (base 0.31, tip 0.44), so the
    // filled head hides the round cap of the shaft.
    curve.cubicTo(s * 0.14, s * 0.70, s * 0.22, s * 0.64, s * 0.34, s * 0.64);
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    p.setBrush(INK);
    QPainterPath head;
    head.moveTo(s * 0.44, s * 0.64);
    head.lineTo(s * 0.31, s * 0.54);
    head.lineTo(s * 0.31, s * 0.74);
    head.closeSubpath();
    p.drawPath(head);
}

// The canvas starts fully transparent, so every pixel no shape touches keeps alpha 0; dib() turns
// exactly those pixels into set bits of the transparency mask.
QImage render(int size, const std::function<void(QPainter &, qreal)> &draw)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, size);
    p.end();
    return img;
}

QByteArray dib(const QImage &src)
{
    const QImage img = src.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    QByteArray out;
    auto u32 = [&](quint32 v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&v), 4);
    };
    auto u16 = [&](quint16 v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&v), 2);
    };
    u32(40);
    u32(w);
    // An icon's DIB height counts the colour rows plus the mask rows, hence twice the image
    // height.
    u32(h * 2);
    u16(1);
    u16(32);
    u32(0);
    // Mask rows hold one bit per pixel, padded to 4 bytes: 24 px gives 4 bytes, 48 px gives 8.
    const int mask_stride = ((w + 31) / 32) * 4;
    // Size of pixels plus mask: at 16 px, 16·16·4 + 4·16 = 1088 bytes.
    u32(w * h * 4 + mask_stride * h);
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    // Rows are written bottom to top, as DIBs store them.
    for (int y = h - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = line[x];
            // Bytes go out in blue, green, red, alpha order, the little-endian layout of a 32-bit
            // DIB pixel.
            const char px[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), char(qAlpha(c))};
            out.append(px, 4);
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(mask_stride, '\0');
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

bool write_ico(const QString &path, const std::function<void(QPainter &, qreal)> &draw)
{
    const int sizes[] = {16, 24, 32, 48, 256};
    QList<QByteArray> blobs;
    for (int s : sizes) {
        const QImage img = render(s, draw);
        // The 256 px image is stored as PNG and smaller ones as DIBs.
        if (s >= 256) {
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "PNG");
            blobs << png;
        } else {
            blobs << dib(img);
        }
    }
    QByteArray out;
    auto u16 = [&](quint16 v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&v), 2);
    };
    auto u32 = [&](quint32 v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&v), 4);
    };
    u16(0);
    u16(1);
    u16(quint16(blobs.size()));
    // Data starts after the 6-byte header and one 16-byte entry per image: 6 + 5·16 = 86 for the
    // first blob.
    quint32 offset = 6 + 16 * quint32(blobs.size());
    for (int i = 0; i < blobs.size(); ++i) {
        const int s = sizes[i];
        // Width and height are single bytes, so 256 is written as 0.
        out.append(char(s >= 256 ? 0 : s));
        out.append(char(s >= 256 ? 0 : s));
        // No palette and a reserved zero byte.
        out.append('\0');
        out.append('\0');
        // One plane, 32 bits per pixel.
        u16(1);
        u16(32);
        u32(quint32(blobs[i].size()));
        u32(offset);
        offset += quint32(blobs[i].size());
    }
    for (const QByteArray &b : blobs)
        out.append(b);
    QFile f(path);
    // Succeeds only if the whole buffer was written.
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

bool write_theme_pngs(const QString &dir, const QString &relative,
                      const std::function<void(QPainter &, qreal)> &draw)
{
    // The theme also gets 64 and 128 px, which the .ico does not hold.
    for (int s : {16, 24, 32, 48, 64, 128, 256}) {
        // For example <dir>/icons/hicolor/48x48/apps/corvane.png.
        const QString path =
            QStringLiteral("%1/icons/hicolor/%2x%2/%3.png").arg(dir).arg(s).arg(relative);
        // The size folder is created first; the first failure stops the loop and leaves later
        // sizes unwritten.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !render(s, draw).save(path, "PNG"))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_icons <resources-folder>\n");
        // Exit code 2 marks wrong usage, 1 a failed write.
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // The && chain stops at the first failed step, so files after it are not written.
    const bool ok = write_ico(dir + "/icon.ico", draw_program_icon) &&
                    write_ico(dir + "/folder_green.ico", draw_folder_icon) &&
                    write_theme_pngs(dir, "apps/corvane", draw_program_icon) &&
                    write_theme_pngs(dir, "places/corvane-folder", draw_folder_icon) &&
                    write_theme_pngs(dir, "mimetypes/corvane-shortcut", draw_shortcut_icon);
    return ok ? 0 : 1;
}
