// Pin sets arrive from colleagues by e-mail: any bytes must give a set or a clean refusal.
// What the reader keeps must be safe to open (no control character, no address, an absolute
// path, a short clean sender), and a set it accepted, written again, reads back the same.

#include "core/json.h"
#include "panel/pin_set.h"

#include <QDateTime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace corvane;

namespace {

void check(bool ok, const char *what, const QString &text)
{
    if (ok)
        return;
    std::fprintf(stderr, "pinset_fuzz: %s: \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}

bool has_control(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return true;
    return false;
}

// Written independently of the reader: letters, digits, + - . then a colon, two or more
// characters before it.
bool looks_like_url(const QString &s)
{
    int i = 0;
    while (i < s.size() && s.at(i).unicode() < 128 &&
           (s.at(i).isLetterOrNumber() || s.at(i) == '+' || s.at(i) == '-' || s.at(i) == '.'))
        ++i;
    return i >= 2 && i < s.size() && s.at(i) == ':' && s.at(0).isLetter();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const PinSetRead read = read_pin_set(bytes, {});
    if (read.status == PinSetStatus::Invalid) {
        check(!read.reason.isEmpty(), "refused without a reason", QString::fromLatin1(bytes));
        return 0;
    }
    const PinSet &set = read.set;
    check(!set.sender.isEmpty() && set.sender.toUcs4().size() <= SENDER_MAX_CHARS &&
              !has_control(set.sender) && set.sender == set.sender.trimmed(),
          "sender not clean", set.sender);
    check((read.status == PinSetStatus::Empty) == set.pins.empty(), "status and pins disagree",
          set.sender);
    check(set.pins.size() <= size_t(PIN_SET_MAX_PINS), "too many pins", set.sender);
    for (const PinRecord &pin : set.pins) {
        check(!has_control(pin.path), "control character in a path", pin.path);
        check(!looks_like_url(pin.path), "address kept as a path", pin.path);
        check(pin.path.startsWith('/') || pin.path.startsWith("\\\\") ||
                  (pin.path.size() >= 3 && pin.path.at(1) == ':' && pin.path.at(2) == '\\'),
              "relative path kept", pin.path);
        if (pin.label)
            check(!pin.label->isEmpty() && !has_control(*pin.label), "label not clean", *pin.label);
    }
    if (read.status != PinSetStatus::Ok)
        return 0;

    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    const QByteArray again = QByteArray::fromStdString(dump_json(pin_set_document(set, when)));
    const PinSetRead reread = read_pin_set(again, {});
    check(reread.status == PinSetStatus::Ok && reread.refused == 0, "written set refused",
          QString::fromUtf8(again));
    check(reread.set == set, "written set reads back different", QString::fromUtf8(again));
    return 0;
}
