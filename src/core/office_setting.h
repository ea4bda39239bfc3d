#pragma once
// The `office_index` setting: a PostgreSQL connection address (a URI such as
// postgresql://idx1,idx2/corvane?target_session_attrs=any, or key=value words such as
// "host=idx1,idx2 dbname=corvane"). A password never belongs in it: config.json is a plain
// file that roams and gets copied, so passwords come from ~/.pgpass or a service file.

#include "core/json.h"

#include <QString>

namespace corvane {

inline constexpr const char *OFFICE_INDEX_KEY = "office_index";

struct OfficeUriCheck {
    QString uri;               // trimmed, without any password; empty when unset
    bool had_password = false; // a password was taken out
    QString problem;           // why the text cannot be read as an address; empty when it can
    bool ok() const { return problem.isEmpty(); }
};

// Trims the text, takes out every password it carries (user:password@ in a URI, a password
// parameter in a URI's query, password=... among key=value words) and says whether what is
// left reads as a connection address.
OfficeUriCheck check_office_uri(const QString &text);

// The setting as the program uses it: without a password even when config.json was edited
// by hand to hold one, and empty when it is unset or unreadable.
QString office_index_setting(const Json &config);

// Takes a password out of `office_index` (config.json edited by hand); true when it changed
// the configuration, which the caller then saves through change_config.
bool take_password_out_of_setting(Json &config);

// What the settings window says under the field, or nothing.
QString office_uri_note(const OfficeUriCheck &check);

} // namespace corvane
