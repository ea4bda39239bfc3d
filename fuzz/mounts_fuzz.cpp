// The mount table is text from the kernel, but its fields (share names, mount points) are
// chosen by whoever mounted: any bytes must parse. Mounts written back in the kernel's own
// form (space, tab, line feed and backslash as octal escapes) must parse to the same mounts,
// and a network mount's share is a UNC path.

#include "fuzz_support.h"
#include "platform/mounts.h"

#include <cstddef>
#include <cstdint>

using namespace corvane;

namespace {

QByteArray escape(const QString &field)
{
    QByteArray out;
    for (char c : field.toUtf8()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\' || c == '\0' || c == '\r' ||
            c == '\v' || c == '\f')
            out +=
                '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}

bool same(const std::vector<Mount> &a, const std::vector<Mount> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].source != b[i].source || a[i].mount_point != b[i].mount_point ||
            a[i].fs_type != b[i].fs_type)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<Mount> mounts = parse_mount_table(text);

    QByteArray again;
    for (const Mount &m : mounts) {
        FUZZ_CHECK("mounts_fuzz", !m.source.isEmpty() && !m.fs_type.isEmpty());
        again +=
            escape(m.source) + ' ' + escape(m.mount_point) + ' ' + escape(m.fs_type) + " rw 0 0\n";
        const QString unc = mount_share_unc(m);
        FUZZ_CHECK("mounts_fuzz", unc.isEmpty() || is_network_fs(m.fs_type));
        FUZZ_CHECK("mounts_fuzz", unc.isEmpty() || unc.startsWith(QLatin1String("\\\\")));
        FUZZ_CHECK("mounts_fuzz", !unc.contains(QLatin1Char('/')));
    }
    FUZZ_CHECK("mounts_fuzz", same(parse_mount_table(again), mounts));
    return 0;
}
