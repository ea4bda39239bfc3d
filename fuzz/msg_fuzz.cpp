// Any bytes behind an OLE compound-file signature, read as an Outlook .msg: a clean failure
// or e-mails whose names are safe and whose attachments stream as many bytes as announced.
#include "mail_fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Mutations that break the signature would only exercise the MIME reader.
    static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!bytes.startsWith(QByteArray::fromRawData(signature, 8)))
        bytes.prepend(signature, 8);
    corvane::fuzz::check_message_bytes(bytes);
    return 0;
}
