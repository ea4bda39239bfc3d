// The freedesktop recently-used.xbel list is written by every desktop program: any bytes must
// give a list of items or none. What the reader gives must hold together (newest first,
// absolute local paths, the limit kept, a smaller limit the head of a larger one) and survive
// being written out as a list again and read back.

#include "fuzz_support.h"
#include "quickaccess/history.h"

#include <QBuffer>
#include <QDateTime>
#include <QUrl>
#include <QXmlStreamWriter>
#include <cstddef>
#include <cstdint>

using namespace corvane;

namespace {

bool same(const std::vector<RecentItem> &a, const std::vector<RecentItem> &b, size_t n)
{
    if (a.size() < n || b.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (a[i].target != b[i].target || a[i].when_ms != b[i].when_ms)
            return false;
    return true;
}

QByteArray write_xbel(const std::vector<RecentItem> &items)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("xbel"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    for (const RecentItem &item : items) {
        xml.writeStartElement(QStringLiteral("bookmark"));
        xml.writeAttribute(QStringLiteral("href"),
                           QString::fromLatin1(QUrl::fromLocalFile(item.target).toEncoded()));
        xml.writeAttribute(
            QStringLiteral("modified"),
            QDateTime::fromMSecsSinceEpoch(item.when_ms, Qt::UTC).toString(Qt::ISODateWithMs));
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::private_appdata() + QStringLiteral("/recently-used.xbel");
    fuzz::write_bytes(path, data, size);

    const std::vector<RecentItem> items = recent_items_from_xbel(path, 40);
    FUZZ_CHECK("xbel_fuzz", items.size() <= 40);
    for (size_t i = 0; i < items.size(); ++i) {
        FUZZ_CHECK("xbel_fuzz", items[i].target.startsWith(QLatin1Char('/')));
        FUZZ_CHECK("xbel_fuzz", i == 0 || items[i - 1].when_ms >= items[i].when_ms);
    }
    const std::vector<RecentItem> head = recent_items_from_xbel(path, 3);
    FUZZ_CHECK("xbel_fuzz", head.size() == std::min<size_t>(3, items.size()));
    FUZZ_CHECK("xbel_fuzz", same(head, items, head.size()));

    // Times before the epoch or past year 9999 have no ISO form to write back.
    for (const RecentItem &item : items)
        if (item.when_ms < 0 || item.when_ms > 253402300799999)
            return 0;
    const QByteArray again = write_xbel(items);
    fuzz::write_bytes(path, reinterpret_cast<const uint8_t *>(again.constData()),
                      size_t(again.size()));
    const std::vector<RecentItem> reread = recent_items_from_xbel(path, 40);
    FUZZ_CHECK("xbel_fuzz", reread.size() == items.size() && same(reread, items, items.size()));
    return 0;
}
