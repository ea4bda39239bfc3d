/*
 * Builds the names the Re-Name tool offers, explains why a name cannot be used, and makes the
 * renamed copy. Pick-list entries join a code and its text with one separator that entry_code
 * splits again. build_bim_name assembles the name. name_refusal compares the name with the
 * cleaner's result and reports the first kind of difference it finds. create_named_copy repeats
 * that check, copies through safe_copy_file, then pins the folder and saves the originator when
 * asked.
 */
#include "bim/rename.h"

#include "bim/revision.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/name_clean.h"
#include "core/pins.h"
#include "core/safe_create.h"
#include "platform/paths.h"

#include <QFileInfo>

namespace corvane {

namespace {

// Shared by field_list_entries and entry_code, so an entry splits back into the code it was built
// from.
const QString ENTRY_SEPARATOR = QStringLiteral(" \u2014 ");

// Only project, originator and number pass through here; level, type and role are used as given
// and dropped when empty.
QString or_default(const QString &text, const char *fallback)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString::fromLatin1(fallback) : trimmed;
}

// The characters the name cleaner drops, in order of appearance: each one alone between two
// letters comes back without it. Asking the cleaner keeps one definition of the forbidden set.
QString dropped_characters(const QString &name, bool *controls)
{
    // Each distinct character is probed once, between two letters, against the cleaner: "A/B:C"
    // gives "/:". Surrogate halves are skipped, and non-printable dropped characters only set
    // *controls instead of being listed.
    QString dropped;
    for (const QChar c : name) {
        if (c.isSurrogate() || dropped.contains(c))
            continue;
        const QString probe = QStringLiteral("a") + c + QStringLiteral("a");
        if (clean_file_name(probe).name != probe) {
            if (c.isPrint())
                dropped += c;
            else
                *controls = true;
        }
    }
    return dropped;
}

} // namespace

QStringList field_list_entries(const BimTable &table)
{
    QStringList entries;
    for (const auto &[code, text] : table.entries())
        entries.append(code + ENTRY_SEPARATOR + text);
    return entries;
}

QString entry_code(const QString &entry)
{
    const qsizetype at = entry.indexOf(ENTRY_SEPARATOR);
    return (at < 0 ? entry : entry.left(at)).trimmed();
}

QString build_bim_name(const RenameForm &form, const QString &extension)
{
    QStringList parts = {or_default(form.project, "PROJ"),
                         or_default(form.originator, "ORIG"),
                         form.level,
                         form.type,
                         form.role,
                         or_default(form.number, "0000")};
    // Empty codes are dropped here. Project blank, originator "ACME", level blank, type "M3", role
    // "A", number "12", description "Plan" and ".pdf" give "PROJ-ACME-M3-A-12-P01.01 Plan.pdf",
    // the draft code being next_revision's start with no current code.
    parts.removeAll(QString());
    // The first working draft: what the revision wizard continues from.
    QString name = parts.join(QLatin1Char('-')) + QLatin1Char('-') +
                   next_revision(QString(), QStringLiteral("draft"));
    const QString description = form.description.trimmed();
    if (!description.isEmpty())
        name += QLatin1Char(' ') + description;
    return name + extension;
}

QString source_extension(const QString &path)
{
    return split_extension(QFileInfo(path).fileName()).extension;
}

QString name_refusal(const QString &name)
{
    const CleanedName cleaned = clean_file_name(name);
    if (cleaned.name == name)
        return QString();
    const QString prefix = QStringLiteral("Not created \u2014 ");
    bool controls = false;
    const QString dropped = dropped_characters(name, &controls);
    // Reasons are tried in order: forbidden or control characters, a name the cleaner empties with
    // its own reason, an over-long name, and for any other change the trailing dot or blank
    // message.
    if (!dropped.isEmpty() || controls) {
        QStringList what;
        for (const QChar c : dropped)
            what.append(c);
        if (controls)
            what.append(QStringLiteral("control characters"));
        return prefix + QStringLiteral("a file name cannot contain ") + what.join(QLatin1Char(' '));
    }
    if (cleaned.name.isEmpty())
        return prefix + cleaned.reason;
    // MAX_NAME_BYTES counts UTF-8 bytes, so non-ASCII descriptions reach it sooner than their
    // length suggests.
    if (name.toUtf8().size() > MAX_NAME_BYTES)
        return prefix + QStringLiteral("the name is too long; shorten the description");
    return prefix + QStringLiteral("a file name cannot end with a dot or a blank");
}

QString default_originator(const Json &config)
{
    return json_member_text(config, "rename_default_originator");
}

NamedCopyResult create_named_copy(const NamedCopyRequest &request,
                                  const std::function<bool(qint64, qint64)> &progress)
{
    NamedCopyResult result;
    try {
        const QString folder = QFileInfo(request.source).absolutePath();
        const QString wanted = join_path(folder, request.name);
        // Cleaned names only: a name with a separator would place the copy elsewhere.
        if (!name_refusal(request.name).isEmpty() || last_component(wanted) != request.name)
            throw std::runtime_error("the name is not a plain file name");
        CopyOptions options;
        options.progress = progress;
        // The destination comes from _unique_dest; took_other_name compares the path created with
        // wanted to set other_name, and progress reaches the copy through options.
        const Created created = safe_copy_file(request.source, _unique_dest(folder, request.name),
                                               QStringLiteral(".cvmpart"), options);
        if (!created.ok()) {
            result.error = created.error;
            log(QStringLiteral("handle_rename_arg create error: ") + created.error);
            return result;
        }
        result.path = created.path;
        result.other_name = took_other_name(created, wanted);
    } catch (const std::exception &e) {
        // Exceptions from the name check or the copy become a logged error and return before
        // anything is pinned or saved.
        result.error = QString::fromUtf8(e.what());
        log(QStringLiteral("handle_rename_arg create error: ") + result.error);
        return result;
    }

    // Pinning and saving follow a finished copy only; their failures do not change the result.
    pin_folder(QFileInfo(result.path).absolutePath(), std::nullopt,
               "handle_rename_arg pin"); // logs its own failure
    if (request.remember) {
        const QString originator = request.originator.trimmed();
        change_config("handle_rename_arg save default", [&](Json &config) {
            // Stored trimmed, even when empty, which leaves the form's next default empty.
            config["rename_default_originator"] = jstr(originator);
            return true;
        });
    }
    return result;
}

} // namespace corvane
