/*
 * Formats a count and noun, singular only when n equals 1.
 */
#include "core/plural.h"

namespace corvane {

QString plural(qint64 n, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

} // namespace corvane
