#pragma once
// Pieces of Outlook .msg compound files (MS-OXMSG), written with libgsf: for tests that need
// a message no sample has, and for the benchmarks' large message.

#include <QByteArray>
#include <QString>
#include <gsf/gsf-outfile.h>

namespace corvane::test {

// A stream named `name` in the storage `dir`, holding `bytes`.
void put_stream(GsfOutfile *dir, const char *name, const QByteArray &bytes);
// A string property's stream contents (UTF-16LE, no terminator).
QByteArray utf16(const QString &text);
// One 16-byte entry of a property stream: a 32-bit value under its tag.
QByteArray property_entry(quint32 tag, quint32 value);

} // namespace corvane::test
