// Shortcut files arrive from colleagues and from the Recent folder: any bytes must give a
// link or a clean failure. A link the reader accepts must also survive our writer: built
// again and re-read, it keeps its (normalised) target and its strings.
#include "platform/paths.h"
#include "platform/lnk.h"

#include <cstddef>
#include <cstdint>

namespace {

bool same_link(const corvane::ShellLink &a, const corvane::ShellLink &b)
{
    return a.target == corvane::normalize_path(b.target) && a.arguments == b.arguments &&
           a.working_dir == b.working_dir && a.description == b.description &&
           a.icon_location == b.icon_location && a.icon_index == b.icon_index &&
           a.relative_path == b.relative_path && a.target_is_dir == b.target_is_dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto link = corvane::parse_shell_link(bytes, &error);
    if (!link) {
        if (error.isEmpty())
            __builtin_trap();
        return 0;
    }
    const QByteArray rebuilt = corvane::build_shell_link(*link);
    if (!rebuilt.isEmpty()) {
        const auto reread = corvane::parse_shell_link(rebuilt);
        if (!reread || !same_link(*reread, *link))
            __builtin_trap();
    }
    return 0;
}
