#pragma once
// Reading and extending freedesktop key files (desktop entries, mimeapps.list, .directory)
// as text, so that what we do not touch keeps its bytes: comments, order, other sections.

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

namespace corvane {

// The body of section [name]: byte offsets [begin, end) after its header line, up to the
// next section or the end.
std::optional<std::pair<qsizetype, qsizetype>> keyfile_section(const QByteArray &text,
                                                               const QByteArray &name);
// The raw value of `key` in `section` (trimmed; escapes left as they are).
std::optional<QByteArray> keyfile_value(const QByteArray &text, const QByteArray &section,
                                        const QByteArray &key);
// `line` added after the last entry of `section`; the section is added at the end when
// missing. Every other byte stays.
QByteArray keyfile_add_line(const QByteArray &text, const QByteArray &section,
                            const QByteArray &line);

// A key-file string value: backslash, line breaks, tabs and a leading space escaped.
QString keyfile_escape(const QString &value);
// One argument of a desktop entry's Exec line: quoted when it holds a reserved character,
// '%' doubled, and escaped for the key-file value. Plain paths stay unquoted, which the
// shell fallback of xdg-open also understands.
QString desktop_exec_arg(const QString &arg);

} // namespace corvane
