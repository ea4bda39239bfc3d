/*
 * Parses and formats the "WxH+X+Y" text and keeps a saved panel rectangle visible. Visibility is
 * judged screen by screen on each axis; when no screen shows enough, the rectangle is clamped into
 * the screen it overlaps most, keeping its size.
 */
#include "panel/geometry.h"

#include "core/config.h"

#include <QRegularExpression>
#include <algorithm>

namespace corvane {

std::optional<QRect> parse_geometry(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d+)x(\\d+)(\\+-?|-)(\\d+)(\\+-?|-)(\\d+)\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok[4] = {};
    const int w = m.captured(1).toInt(&ok[0]);
    const int h = m.captured(2).toInt(&ok[1]);
    int x = m.captured(4).toInt(&ok[2]);
    int y = m.captured(6).toInt(&ok[3]);
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return std::nullopt;
    // A sign part ending in "-" negates, so "+-1920" and "-1920" both give -1920.
    if (m.captured(3).endsWith(QLatin1Char('-')))
        x = -x;
    if (m.captured(5).endsWith(QLatin1Char('-')))
        y = -y;
    return QRect(x, y, w, h);
}

QString geometry_text(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

namespace {

// Negative when apart: overlap(0,100,50,100) is 50, overlap(0,10,20,10) is -10.
int overlap(int a0, int alen, int b0, int blen)
{
    return std::min(a0 + alen, b0 + blen) - std::max(a0, b0);
}

// An interval longer than the area goes to its start; e.g. pos 2000, len 280 in 0..1920 gives
// 1640.
int place(int pos, int len, int area0, int area_len)
{
    return len <= area_len ? std::min(std::max(pos, area0), area0 + area_len - len) : area0;
}

} // namespace

QString clamp_geometry_to_visible(const QString &geometry, const std::vector<QRect> &screens,
                                  const QString &fallback)
{
    const std::optional<QRect> g = parse_geometry(geometry);
    if (!g)
        return fallback;
    if (screens.empty())
        return geometry;
    static constexpr int MARGIN = 80;
    // The first pass always beats -1, so a rectangle touching no screen goes to the first one.
    const QRect *best = &screens.front();
    qint64 best_area = -1;
    for (const QRect &s : screens) {
        const int ox = overlap(g->x(), g->width(), s.x(), s.width());
        const int oy = overlap(g->y(), g->height(), s.y(), s.height());
        // Judged per screen: the union of screens of unequal size has holes no screen shows.
        if (ox >= std::min(MARGIN, g->width()) && oy >= std::min(MARGIN, g->height()))
            return geometry;
        // Negative overlaps count as 0, and qint64 keeps the product from overflowing int.
        const qint64 area = qint64(std::max(ox, 0)) * std::max(oy, 0);
        if (area > best_area) {
            best_area = area;
            best = &s;
        }
    }
    const QRect moved(place(g->x(), g->width(), best->x(), best->width()),
                      place(g->y(), g->height(), best->y(), best->height()), g->width(),
                      g->height());
    const QString result = geometry_text(moved);
    log(QStringLiteral("panel geometry %1 was off-screen (virtual %2x%3+%4+%5) -> %6")
            .arg(geometry)
            .arg(best->width())
            .arg(best->height())
            .arg(best->x())
            .arg(best->y())
            .arg(result));
    return result;
}

} // namespace corvane
