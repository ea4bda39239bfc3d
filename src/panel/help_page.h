#pragma once
// The help page: a template shipped in the resource folder, filled with the version and the
// online guide's address, written to help.html in the application-data folder each time it
// is opened, so it always matches the running version.

#include <QString>

namespace corvane {

QString HELP_TEMPLATE_PATH();

// Every __VERSION__ and __HELP_URL__ replaced (HTML-escaped).
QString fill_help_template(const QString &page, const QString &version, const QString &url);

// Writes the filled template to help.html.tmp in `folder` (created when missing) and renames
// it over help.html, so a browser never opens half a page. Gives the page's path, or empty
// with the reason in `error`; an older page stays when writing fails.
QString write_help_page(const QString &folder, const QString &template_path, const QString &version,
                        const QString &url, QString *error);

} // namespace corvane
