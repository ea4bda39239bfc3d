#pragma once
// Reading and extending freedesktop key files (desktop entries, mimeapps.list, .directory)
// as text, so that what we do not touch keeps its bytes: comments, order, other sections.

#include <QByteArray>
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

} // namespace corvane
