#pragma once
// Reads a shortcut file with lnkinfo (liblnk-utils), an independent implementation of the
// format, so tests check what we write against a reader that is not ours.

#include <QMap>
#include <QString>

namespace corvane::test {

// The top-level fields lnkinfo prints ("Local path", "Network path", "Working directory",
// "Description", "Command line arguments", "Icon location", ...). Empty when lnkinfo fails.
QMap<QString, QString> lnkinfo_fields(const QString &lnk_path);
// "Local path", else "Network path".
QString lnkinfo_target(const QString &lnk_path);

} // namespace corvane::test
