#pragma once
// The clipboard snip's files: Snip_YYYYMMDD_HHMMSS.png for a picture, Clip_….txt for text,
// in the Clipboard folder of the quick-access folder. Reading the clipboard is the GUI's
// part (tray/ui/clipboard_snip_ui.h); this is the naming and the safe write.

#include "core/safe_create.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace corvane {

// "{prefix}_{local time as YYYYMMDD_HHMMSS}{extension}".
QString snip_file_name(const QString &prefix, const QDateTime &local_time,
                       const QString &extension);

// UTF-8 without a byte-order mark, every line ending as CR LF: CR LF stays CR LF, a lone LF
// becomes CR LF.
QByteArray clip_text_bytes(const QString &text);

// Writes a new file of that name into the Clipboard folder, which is recreated when it went
// missing: through a temporary file, so the file appears whole or not at all, and never
// over another: a taken name (two saves in one second) moves on to "_2", "_3".
Created save_snip(const QString &name, const FileWriter &write);

} // namespace corvane
