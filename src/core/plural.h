#pragma once
// Counted nouns in the program's texts. Qt's "%n result(s)" prints its "(s)" when no
// translation is loaded, which is always here: the English forms are given instead.

#include <QString>

namespace corvane {

// "1 result", "0 results", "6 results".
QString plural(qint64 n, const QString &one, const QString &many);

} // namespace corvane
