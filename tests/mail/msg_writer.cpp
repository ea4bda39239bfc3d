/*
 * Writes the pieces a test message needs into a compound file: one whole stream under a name, a
 * string as raw UTF-16 code units, and a 16-byte property entry.
 */
#include "mail/msg_writer.h"

#include <QtEndian>
#include <gsf/gsf-output.h>

namespace corvane::test {

void put_stream(GsfOutfile *dir, const char *name, const QByteArray &bytes)
{
    GsfOutput *out = gsf_outfile_new_child(dir, name, FALSE);
    gsf_output_write(out, size_t(bytes.size()),
                     reinterpret_cast<const guint8 *>(bytes.constData()));
    gsf_output_close(out);
    g_object_unref(out);
}

QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

QByteArray property_entry(quint32 tag, quint32 value)
{
    // Layout: tag at offset 0, flags at 4, value at 8, bytes 12 to 15 left zero.
    QByteArray entry(16, '\0');
    qToLittleEndian(tag, entry.data());
    qToLittleEndian(quint32(6), entry.data() + 4); // readable and writable
    qToLittleEndian(value, entry.data() + 8);
    return entry;
}

} // namespace corvane::test
