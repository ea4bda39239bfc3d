/*
 * Turns a search manager status record, a search's inputs and a pin request into the short texts
 * and config changes the search bar shows, with no widget code. The status line is picked by the
 * record's phase string, and counts are grouped by thousands. Pinning changes the given config
 * through the pin helpers without saving it, and pinned_status then names the last path component
 * of the target that pin_search_result chose.
 */
#include "index/search_bar_logic.h"

#include "core/pins.h"
#include "core/plural.h"
#include "platform/paths.h"

namespace corvane {

QString with_thousands(qint64 n)
{
    const bool negative = n < 0;
    QString digits = QString::number(negative ? -n : n);
    // The sign is removed first so it is not counted as a digit. Commas then go in from the right
    // every three digits, stopping before position 0: "1234567" gets inserts at 4, then 1, giving
    // "1,234,567". Three digits or fewer get none.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

QString search_status_text(const SearchStatus &s)
{
    const QString files = with_thousands(s.files);
    // Each branch matches a phase string that SearchManager sets. Any other phase, including the
    // initial "idle", falls through to the starting text at the end.
    if (s.phase == QLatin1String("names"))
        return QStringLiteral("Indexing names… ") + files;
    if (s.phase == QLatin1String("names-only"))
        return QStringLiteral("Names ready (%1) · content unavailable").arg(files);
    if (s.phase == QLatin1String("content"))
        return QStringLiteral("Names ready (%1) · content %2/%3")
            .arg(files, with_thousands(s.content_done), with_thousands(s.content_total));
    if (s.phase == QLatin1String("ready"))
        return QStringLiteral("Ready · %1 files · %2 PDFs searchable")
            .arg(files, with_thousands(s.content_stored));
    if (s.phase == QLatin1String("no-roots"))
        return QStringLiteral("Set project roots to enable search");
    if (s.phase == QLatin1String("no-engine"))
        return QString::fromUtf8(SEARCH_ENGINE_MISSING);
    // The error text is cut to its first 40 characters. An error phase with no message shows only
    // the prefix.
    if (s.phase == QLatin1String("error"))
        return QStringLiteral("Search error: ") + s.error.value_or(QString()).left(40);
    return QString::fromUtf8(SEARCH_STARTING);
}

bool search_phase_busy(const QString &phase)
{
    return phase == QLatin1String("names") || phase == QLatin1String("content");
}

QString search_label(const QString &find, const QString &type, const QString &with)
{
    QStringList parts;
    if (!find.isEmpty())
        parts << find;
    if (!with.isEmpty())
        parts << with;
    // Example: find "stair" and with "fire" give "stair + fire". When both are empty the type is
    // used alone, and the result is empty if the type is empty too.
    return parts.isEmpty() ? type : parts.join(QStringLiteral(" + "));
}

QString results_heading(qsizetype rows, const QString &label)
{
    return QStringLiteral("%1 for  \"%2\"   ·   name or content")
        .arg(plural(rows, QStringLiteral("result"), QStringLiteral("results")), label);
}

SearchPin pin_search_result(Json &config, const QString &path, bool folder)
{
    SearchPin pin;
    const QString file = normalize_path(path);
    // In folder mode the folder holding the file is pinned. When the path has no parent, or its
    // parent equals the path itself, nothing is pinned and the result stays NoTarget with an empty
    // target.
    if (folder) {
        const QString target = parent_path(file);
        if (target.isEmpty() || target == file)
            return pin;
        pin.target = target;
        // A true return from the add becomes Pinned and a false return becomes AlreadyPinned, so
        // pinning the same target twice reports AlreadyPinned the second time.
        pin.outcome = add_pin(config, target) ? SearchPin::Pinned : SearchPin::AlreadyPinned;
        return pin;
    }
    pin.target = file;
    pin.outcome = add_pinned_file(config, file) ? SearchPin::Pinned : SearchPin::AlreadyPinned;
    return pin;
}

QString pinned_status(const SearchPin &pin, bool folder)
{
    return (folder ? QStringLiteral("Pinned folder: ") : QStringLiteral("Pinned file: ")) +
           last_component(pin.target);
}

} // namespace corvane
