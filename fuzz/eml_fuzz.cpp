// Any bytes as a MIME message or mbox (what the sender controls entirely): a clean failure
// or e-mails whose names are safe and whose attachments stream as many bytes as announced.
#include "mail_fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    corvane::fuzz::check_message_bytes(
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
