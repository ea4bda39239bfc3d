/*
 * Lexical path handling that never touches the disk. A string is classed as Windows style or host
 * style, split into a root and the components after it, has its "." and ".." entries collapsed by
 * resolve_dots, and is joined again. split_windows first turns every slash into a backslash, then
 * separates a UNC, drive or backslash root from the rest. path_components and parent_path
 * normalise first and strip the root that path_root reports. Identity compares lower-cased normal
 * forms.
 */
#include "platform/paths.h"

namespace corvane {

namespace {

// True only for an ASCII letter followed by a colon, so "C:" and "c:x" qualify but "1:" or a
// non-ASCII letter does not; nothing after the colon is looked at.
bool is_drive_prefix(const QString &p)
{
    return p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].unicode() < 128 && p[0].isLetter();
}

bool is_sep(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// Collapses "." and ".." over the components after a root. `rooted` says whether ".." at
// the start is dropped (absolute path) or kept (relative path).
QStringList resolve_dots(const QStringList &parts, bool rooted)
{
    QStringList out;
    for (const QString &part : parts) {
        // Empty parts come from repeated or trailing separators, so skipping them is what
        // collapses "a//b" and drops a trailing slash.
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // Example: relative "a/../../b" builds [a], then [], then [..], then [.., b]; rooted
        // "/../x" gives [x]. A ".." already kept at the front is never popped, so leading ".."
        // entries pile up.
        if (part == QLatin1String("..")) {
            if (!out.isEmpty() && out.last() != QLatin1String(".."))
                out.removeLast();
            else if (!rooted)
                out.append(part);
            continue;
        }
        out.append(part);
    }
    return out;
}

// The root and remainder of a path whose slashes have become backslashes; rooted is false for a
// bare "C:", which is relative to that drive's current folder.
struct WinSplit {
    QString root; // "C:\", "C:", "\\srv\share", "\" or ""
    QString rest; // after the root, backslashes only
    bool rooted = false;
};

WinSplit split_windows(const QString &input)
{
    QString p = input;
    // Forward slashes become backslashes before any test, so "C:/x" and "//srv/share" split like
    // their backslash forms.
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    WinSplit s;
    if (p.startsWith(QLatin1String("\\\\"))) {
        // UNC: \\server\share is the root; extra leading separators collapse.
        int i = 2;
        // Skipping every further backslash gives three or more leading backslashes the same root
        // as two.
        while (i < p.size() && p[i] == QLatin1Char('\\'))
            ++i;
        QStringList head;
        int pos = i;
        // Takes at most two non-empty components, the server and the share, skipping empty ones
        // from doubled separators; with only a server the root is just that server and rest is
        // empty.
        while (head.size() < 2 && pos < p.size()) {
            int next = p.indexOf(QLatin1Char('\\'), pos);
            if (next < 0)
                next = p.size();
            if (next > pos)
                head.append(p.mid(pos, next - pos));
            pos = next + 1;
        }
        s.root = QLatin1String("\\\\") + head.join(QLatin1Char('\\'));
        // pos runs past the end when the share was the last component, hence the bounds check.
        s.rest = pos < p.size() ? p.mid(pos) : QString();
        s.rooted = true;
        return s;
    }
    if (is_drive_prefix(p)) {
        // Example: "C:\x" gives root "C:\" and rest "x", rooted; "C:x" gives root "C:" and rest
        // "x", not rooted, so a leading ".." after it is kept.
        if (p.size() > 2 && p[2] == QLatin1Char('\\')) {
            s.root = p.left(2) + QLatin1Char('\\');
            s.rest = p.mid(3);
            s.rooted = true;
        } else {
            s.root = p.left(2);
            s.rest = p.mid(2);
            s.rooted = false;
        }
        return s;
    }
    if (p.startsWith(QLatin1Char('\\'))) {
        s.root = QStringLiteral("\\");
        s.rest = p.mid(1);
        s.rooted = true;
        return s;
    }
    s.rest = p;
    return s;
}

} // namespace

PathStyle host_style()
{
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

PathStyle path_style(const QString &path)
{
    // Only a drive prefix or two leading backslashes forces Windows style; on a POSIX host "\foo"
    // or "a\b" stays host style and is normalised with '/'.
    if (is_drive_prefix(path) || path.startsWith(QLatin1String("\\\\")))
        return PathStyle::Windows;
    return host_style();
}

QString normalize_windows_path(const QString &path)
{
    if (path.isEmpty())
        return path;
    const WinSplit s = split_windows(path);
    const QStringList parts = resolve_dots(s.rest.split(QLatin1Char('\\')), s.rooted);
    QString body = parts.join(QLatin1Char('\\'));
    // Example: "a\.." leaves an empty body and becomes "."; "C:\..\x" keeps root "C:\" and gives
    // "C:\x".
    if (s.root.isEmpty())
        return body.isEmpty() ? QStringLiteral(".") : body;
    if (body.isEmpty())
        return s.root;
    // A UNC root has no trailing backslash and needs one before the body; a bare "C:" takes the
    // body directly, so "C:foo" stays drive-relative.
    if (s.root.endsWith(QLatin1Char('\\')) || s.root.size() == 2) // "C:\" or drive-relative "C:"
        return s.root + body;
    return s.root + QLatin1Char('\\') + body;
}

namespace {

// No empty, "." or ".." part and no trailing slash: already in the normal form, as nearly
// every path handed round is.
bool is_normal_posix_path(const QString &path)
{
    // The root alone would fail the scan below, which sees an empty component after its slash.
    if (path == QLatin1String("/"))
        return true;
    qsizetype start = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    // Using <= lets start reach the end after a trailing slash, where the empty final component
    // fails the check; after a real last component start becomes size + 1 and the loop ends.
    while (start <= path.size()) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const qsizetype n = end - start;
        if (n == 0 || (n == 1 && path.at(start) == QLatin1Char('.')) ||
            (n == 2 && path.at(start) == QLatin1Char('.') &&
             path.at(start + 1) == QLatin1Char('.')))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

QString normalize_posix_path(const QString &path)
{
    // An already normal path comes back as the same string without any splitting.
    if (path.isEmpty() || is_normal_posix_path(path))
        return path;
    const bool rooted = path.startsWith(QLatin1Char('/'));
    const QStringList parts = resolve_dots(path.split(QLatin1Char('/')), rooted);
    const QString body = parts.join(QLatin1Char('/'));
    // Example: "/a/.." leaves an empty body and gives "/"; relative "a/.." gives ".".
    if (rooted)
        return QLatin1Char('/') + body;
    return body.isEmpty() ? QStringLiteral(".") : body;
}

QString normalize_path(const QString &path)
{
    return path_style(path) == PathStyle::Windows ? normalize_windows_path(path)
                                                  : normalize_posix_path(path);
}

// Lower-casing applies to both styles, so two POSIX paths differing only in case share a key.
QString path_key(const QString &path) { return normalize_path(path).toLower(); }

bool same_path(const QString &a, const QString &b) { return path_key(a) == path_key(b); }

bool has_drive_letter(const QString &path) { return is_drive_prefix(path); }

bool is_unc_path(const QString &path) { return path.startsWith(QLatin1String("\\\\")); }

QString drive_part(const QString &path)
{
    if (path_style(path) != PathStyle::Windows)
        return QString();
    const WinSplit s = split_windows(path);
    // A UNC path returns its whole server and share root; "C:\x" and "C:x" both give "C:".
    if (s.root.startsWith(QLatin1String("\\\\")))
        return s.root;
    if (is_drive_prefix(s.root))
        return s.root.left(2);
    return QString();
}

QString path_root(const QString &path)
{
    if (path.isEmpty())
        return QString();
    if (path_style(path) == PathStyle::Windows) {
        // The root comes from the raw string after split_windows unified the slashes, so "C:/x"
        // reports "C:\".
        const WinSplit s = split_windows(path);
        return s.root;
    }
    return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
}

bool is_absolute_path(const QString &path)
{
    if (path_style(path) == PathStyle::Windows) {
        const WinSplit s = split_windows(path);
        // A drive-relative root such as "C:" has size 2 and is not absolute; only "C:\" and UNC
        // roots are.
        return s.root.startsWith(QLatin1String("\\\\")) ||
               (s.root.size() == 3 && is_drive_prefix(s.root));
    }
    return path.startsWith(QLatin1Char('/'));
}

QStringList path_components(const QString &path)
{
    const QString n = normalize_path(path);
    const QString root = path_root(n);
    QString rest = n.mid(root.size());
    const QChar sep = path_style(n) == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    // After a UNC root the rest still starts with a separator, removed here; a "C:\" or "/" root
    // already includes it.
    if (rest.startsWith(sep))
        rest.remove(0, 1);
    // A "." left by a relative path that collapsed to nothing means no components.
    if (rest.isEmpty() || rest == QLatin1String("."))
        return {};
    return rest.split(sep);
}

QString last_component(const QString &path)
{
    const QStringList parts = path_components(path);
    return parts.isEmpty() ? QString() : parts.last();
}

QString parent_path(const QString &path)
{
    const QString n = normalize_path(path);
    const QString root = path_root(n);
    QStringList parts = path_components(n);
    // A root, or "." for an emptied relative path, is its own parent.
    if (parts.isEmpty())
        return n;
    parts.removeLast();
    const bool windows = path_style(n) == PathStyle::Windows;
    const QChar sep = windows ? QLatin1Char('\\') : QLatin1Char('/');
    if (parts.isEmpty())
        return root.isEmpty() ? QStringLiteral(".") : root;
    QString out = root;
    // Example: "\\srv\share\a\b" needs a separator after its root, giving "\\srv\share\a";
    // "C:\a\b" and "C:a\b" do not, giving "C:\a" and "C:a".
    if (!out.isEmpty() && !out.endsWith(sep) && !(windows && out.size() == 2))
        out += sep;
    return out + parts.join(sep);
}

QString join_path(const QString &base, const QString &name)
{
    if (base.isEmpty())
        return normalize_path(name);
    const bool windows = path_style(base) == PathStyle::Windows;
    const QChar sep = windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString joined = base;
    // A bare "C:" gets no separator, so the result stays drive-relative. name is appended as given
    // and normalised in base's style, so a ".." in it climbs above base.
    if (!is_sep(joined.back()) && !(windows && joined.size() == 2 && is_drive_prefix(joined)))
        joined += sep;
    joined += name;
    return windows ? normalize_windows_path(joined) : normalize_posix_path(joined);
}

NameParts split_extension(const QString &name)
{
    int dot = name.lastIndexOf(QLatin1Char('.'));
    // Leading dots do not start an extension (".profile", "..x").
    int first_non_dot = 0;
    while (first_non_dot < name.size() && name[first_non_dot] == QLatin1Char('.'))
        ++first_non_dot;
    // Example: "a.tar.gz" gives "a.tar" and ".gz"; ".profile" and "..x" have their last dot among
    // the leading dots and get no extension; ".a.b" gives ".a" and ".b"; "name." keeps a lone "."
    // as its extension.
    if (dot <= 0 || dot < first_non_dot)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

} // namespace corvane
