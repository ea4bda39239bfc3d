/*
 * Tests the shell-link reader and writer against three references: shortcuts made by Windows, the
 * external /usr/bin/lnkinfo tool, and our own reader reading our writer's output. Small helpers
 * turn lnkinfo's tab-indented text into depth, label and value lines, and patch bytes at fixed
 * offsets in the header and link info to make variants: link info removed, link info replaced by a
 * code-page-only one, or sizes and offsets corrupted. The tests need lnkinfo installed at that
 * exact path and fixtures under CORVANE_TEST_DATA/lnk, including expected-lnkinfo.txt, whose "== "
 * lines name each fixture relative to that folder.
 */
#include "platform/lnk.h"

#include "common/test_env.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace corvane;
using corvane::test::read_file;
using corvane::test::write_file;

namespace {

// Root of the fixture tree, fixed at compile time by the CORVANE_TEST_DATA macro.
const QString DATA = QStringLiteral(CORVANE_TEST_DATA "/lnk");

std::string s(const QString &text) { return text.toStdString(); }

// ---------------------------------------------------------------------------------------
// lnkinfo, the independent reader

struct LnkinfoLine {
    int depth; // leading tabs: 1 for the link's own fields, more inside shell items
    QString label;
    QString value;
};

// Lines are kept in lnkinfo's output order, so field returns the first depth-1 match and all
// returns matches in the order printed.
struct LnkinfoReport {
    QList<LnkinfoLine> lines;

    // The link's own field (first match at depth 1); nullopt when lnkinfo prints none.
    std::optional<QString> field(const QString &label) const
    {
        for (const auto &line : lines) {
            if (line.depth == 1 && line.label == label)
                return line.value;
        }
        return std::nullopt;
    }
    // Unlike field, this matches at any depth, which is how nested shell-item entries such as
    // "Long name" are collected, one per item.
    QStringList all(const QString &label) const
    {
        QStringList out;
        for (const auto &line : lines) {
            if (line.label == label)
                out.append(line.value);
        }
        return out;
    }
};

LnkinfoReport parse_lnkinfo(const QString &text)
{
    // A line needs at least one leading tab, so unindented headings are dropped; the lazy label
    // stops at the first tab or colon, padding tabs and one space are skipped, and the value runs
    // to the end of the line. For example "\tLocal path\t\t: C:\\a" gives depth 1, label "Local
    // path" and value "C:\\a", because only the label excludes colons and the value keeps its own.
    static const QRegularExpression line_re(QStringLiteral("^(\\t+)([^\\t:]+?)\\t*: ?(.*)$"));
    LnkinfoReport report;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const auto m = line_re.match(line);
        if (m.hasMatch())
            report.lines.append({int(m.capturedLength(1)), m.captured(2), m.captured(3)});
    }
    return report;
}

LnkinfoReport run_lnkinfo(const QString &path)
{
    QProcess proc;
    // The path is fixed, so a missing tool fails both expectations; the output is still parsed and
    // an empty report comes back.
    proc.start(QStringLiteral("/usr/bin/lnkinfo"), {path});
    EXPECT_TRUE(proc.waitForFinished(30000)) << "lnkinfo (liblnk-utils) did not run";
    EXPECT_EQ(proc.exitCode(), 0) << s(QString::fromUtf8(proc.readAllStandardError()));
    return parse_lnkinfo(QString::fromUtf8(proc.readAllStandardOutput()));
}

// lnkinfo 20181227 (Debian 12) decodes a surrogate pair to a code point 0x3FF too low; a
// fixed lnkinfo prints the text itself. Either shows it read the UTF-16 we wrote.
bool lnkinfo_agrees(const std::optional<QString> &printed, const QString &expected)
{
    // An empty expected string means the writer stored nothing, so lnkinfo must print no such
    // field at all.
    if (expected.isEmpty())
        return !printed.has_value();
    if (!printed)
        return false;
    QString shifted;
    for (char32_t cp : expected.toUcs4()) {
        // Only code points above U+FFFF shift: U+1F3D7 is expected as U+1EFD8, while BMP
        // characters such as é compare unchanged.
        const char32_t shown = cp > 0xFFFF ? cp - 0x3FF : cp;
        shifted += QString::fromUcs4(&shown, 1);
    }
    return *printed == expected || *printed == shifted;
}

// ---------------------------------------------------------------------------------------
// Byte surgery on shortcut files

quint32 u32_at(const QByteArray &b, qsizetype at)
{
    // No bounds check: callers must pass offsets with the whole field inside b.
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16_at(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}
void put_u32(QByteArray &b, qsizetype at, quint32 v) { qToLittleEndian(v, b.data() + at); }
void put_u16(QByteArray &b, qsizetype at, quint16 v) { qToLittleEndian(v, b.data() + at); }

// Offset of the link flags in the header; the ID list, when present, starts right after the
// 0x4C-byte header.
constexpr qsizetype FLAGS_AT = 0x14;
constexpr qsizetype ID_LIST_AT = 0x4C;

qsizetype link_info_at(const QByteArray &b)
{
    // Flag bit 0x1 means an ID list follows; its two-byte size excludes itself, so a list size of
    // 0x14 puts link info at 0x4C + 2 + 0x14 = 0x62.
    return (u32_at(b, FLAGS_AT) & 0x1) ? ID_LIST_AT + 2 + u16_at(b, ID_LIST_AT) : ID_LIST_AT;
}

qsizetype net_link_at(const QByteArray &b)
{
    // The field 20 bytes into link info is an offset relative to link info's start; it means
    // something only when link info holds a network link, so callers use it on UNC shortcuts only.
    return link_info_at(b) + u32_at(b, link_info_at(b) + 20);
}

// The same file without its link info, so that the reader must find the target elsewhere.
QByteArray without_link_info(QByteArray b)
{
    const qsizetype at = link_info_at(b);
    // Link info begins with its own total size, so that many bytes are cut from its start.
    b.remove(at, u32_at(b, at));
    // Clears bit 0x2, the flag that announces link info, so the reader does not look for the block
    // just removed.
    put_u32(b, FLAGS_AT, u32_at(b, FLAGS_AT) & ~0x2u);
    return b;
}

QByteArray built(const ShellLink &link)
{
    QString error;
    const QByteArray bytes = build_shell_link(link, &error);
    // An empty result is the builder's failure signal; the error text goes into the test output.
    EXPECT_FALSE(bytes.isEmpty()) << s(error);
    return bytes;
}

ShellLink folder_link(const QString &path)
{
    ShellLink link;
    link.target = path;
    link.target_is_dir = true;
    // Working directory and description are set to the path too, so every folder link also writes
    // those strings.
    link.working_dir = path;
    link.description = path;
    return link;
}

// Every optional part at once: ID list with Unicode names, Unicode link info, all strings.
ShellLink rich_link()
{
    ShellLink link;
    link.target = QStringLiteral("C:\\Projets\\Café\\設計図 🏗.pdf");
    link.arguments = QStringLiteral("--open");
    link.working_dir = QStringLiteral("C:\\Projets");
    link.description = QStringLiteral("Plans");
    link.icon_location = QStringLiteral("C:\\icons\\p.ico");
    link.icon_index = 2;
    link.relative_path = QStringLiteral(".\\x.pdf");
    return link;
}

// ---------------------------------------------------------------------------------------
// Shortcuts written by Windows

struct ExpectedFields {
    QString file;
    std::map<QString, QString> fields; // lnkinfo label -> value
};

// A "== " line opens a new entry; lines before the first one are ignored, and only depth-1 fields
// are kept, a later duplicate label overwriting an earlier one.
QList<ExpectedFields> load_expected_lnkinfo()
{
    QList<ExpectedFields> out;
    const QString text =
        QString::fromUtf8(read_file(DATA + QStringLiteral("/expected-lnkinfo.txt")));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("== "))) {
            out.append({line.mid(3).trimmed(), {}});
        } else if (!out.isEmpty()) {
            for (const auto &f : parse_lnkinfo(line).lines) {
                if (f.depth == 1)
                    out.last().fields[f.label] = f.value;
            }
        }
    }
    return out;
}

TEST(ShellLink, ReadsEveryWindowsShortcutAsLnkinfoDoes)
{
    const QList<ExpectedFields> expected = load_expected_lnkinfo();
    const int fixtures = QDir(DATA + QStringLiteral("/set-a")).entryList({"*.lnk"}).size() +
                         QDir(DATA + QStringLiteral("/set-b")).entryList({"*.lnk"}).size();
    // Compares counts only: every fixture in set-a and set-b must have an entry, though names are
    // not matched against files.
    ASSERT_EQ(expected.size(), fixtures) << "every fixture has its expected fields";

    for (const auto &e : expected) {
        SCOPED_TRACE(s(e.file));
        QString error;
        const auto link = read_shell_link(DATA + QLatin1Char('/') + e.file, &error);
        ASSERT_TRUE(link) << s(error);
        // An absent field becomes an empty string, the same value our reader gives for a part the
        // file lacks.
        const auto want = [&](const char *label) {
            const auto it = e.fields.find(QString::fromLatin1(label));
            return it == e.fields.end() ? QString() : it->second;
        };
        // Takes the digits inside parentheses, so a value ending in "(3)" gives 3; with no field
        // the capture is empty and toUInt yields 0.
        static const QRegularExpression drive_re(QStringLiteral("\\((\\d+)\\)"));
        EXPECT_EQ(link->sources.drive_type,
                  drive_re.match(want("Drive type")).captured(1).toUInt());
        EXPECT_EQ(s(link->sources.local_path), s(want("Local path")));
        EXPECT_EQ(s(link->sources.network_path), s(want("Network path")));
        EXPECT_EQ(s(link->relative_path), s(want("Relative path")));
        EXPECT_EQ(s(link->working_dir), s(want("Working directory")));
        const QString local = want("Local path");
        // Expects the local path when there is one, otherwise the network path.
        EXPECT_EQ(s(link->target), s(local.isEmpty() ? want("Network path") : local));
    }
}

TEST(ShellLink, RebuildsTargetsFromIdListsAndEnvironmentBlocks)
{
    struct Case {
        const char *file;
        const char *id_list_path; // "" when the list names no plain path
        const char *environment_path;
        bool target_is_dir;
    };
    const Case cases[] = {
        {"set-a/local.directory.seven.lnk", "C:\\Users\\Administrator", "", true},
        {"set-a/local.file.seven.lnk", "C:\\Users\\root\\Desktop\\Fatality.rdp", "", false},
        {"set-a/native.seven.13.lnk", "", "", true},
        {"set-a/remote.directory.xp.lnk", "\\\\als-fichiers3\\Qualité\\GMAldheris", "", true},
        {"set-a/remote.file.aidlist.lnk", "", "\\\\fatality\\k$\\Encoding\\@Films\\AAA AAA AAAAA 1",
         true},
        {"set-a/remote.file.xp.lnk",
         "\\\\als-fichiers3\\Qualité\\Archives\\Méthodologie WAS\\Norme de développement JAVA.doc",
         "", false},
        {"set-a/unicodeNetworkPath.lnk", "", "\\\\ޓ\\c\\relay\\说明.txt", false},
        {"set-a/win10_01D1586A9BEF1399.png.lnk",
         "C:\\XWCases\\SO123456\\_log\\01D1586A9BEF1399.png", "", false},
        {"set-a/win10_05_-_Interface.docx.lnk",
         "D:\\Dropbox\\XW training material\\!!!ERZ Class\\Labs\\05 - Interface.docx", "", false},
        {"set-b/microsoft_example.lnk", "C:\\test\\a.txt", "", false},
        {"set-b/network_info.lnk",
         "Z:\\A - LM METAL LIFT\\01.OBCHOD - BROŽURY - Prodejní a technické informace o "
         "produktech\\ETN\\ETN-Katalog-ENG\\Katalog ETN 10_2017\\Lift-programme\\ETN-lift "
         "programme 2017.pdf",
         "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = read_file(DATA + QLatin1Char('/') + QLatin1String(c.file));
        const auto link = parse_shell_link(bytes);
        ASSERT_TRUE(link);
        EXPECT_EQ(s(link->sources.id_list_path), c.id_list_path);
        EXPECT_EQ(s(link->sources.environment_path), c.environment_path);
        EXPECT_EQ(link->target_is_dir, c.target_is_dir);

        // Without link info the ID list answers, then the environment block.
        QString error;
        // Strips link info so the target must come from the ID list, or failing that from the
        // environment block.
        const auto bare = parse_shell_link(without_link_info(bytes), &error);
        ASSERT_TRUE(bare) << s(error);
        EXPECT_TRUE(bare->sources.local_path.isEmpty() && bare->sources.network_path.isEmpty());
        // An empty id_list_path means the ID list names no plain path, so the environment path is
        // the expected fallback.
        const char *fallback = *c.id_list_path ? c.id_list_path : c.environment_path;
        EXPECT_EQ(s(bare->target), fallback);
    }
}

// Link info as a Windows machine with another code page writes it: the path only in that
// code page, no Unicode copy.
QByteArray code_page_link_info(const QByteArray &local_base_path)
{
    // A header size of 0x1C leaves no room for Unicode offsets, so only the code-page base path
    // exists.
    QByteArray info(0x1C, '\0');
    put_u32(info, 4, 0x1C);  // header size
    put_u32(info, 8, 0x1);   // volume ID and local base path
    put_u32(info, 12, 0x1C); // volume ID offset
    // The 0x11-byte volume ID starts at 0x1C; its label offset 0x10 points at its last byte, 0x1C
    // + 0x10 = 0x2C, which stays zero and reads as an empty label.
    info += QByteArray(0x11, '\0');
    put_u32(info, 0x1C, 0x11); // volume ID size
    put_u32(info, 0x20, 3);    // fixed drive
    put_u32(info, 0x28, 0x10); // empty label
    // The base path follows the volume ID at 0x1C + 0x11 = 0x2D.
    put_u32(info, 16, quint32(info.size()));
    info += local_base_path + '\0';
    // The common path suffix follows the base path's NUL, and the total size is written last, once
    // every part is appended.
    put_u32(info, 24, quint32(info.size()));
    info += '\0'; // empty common path suffix
    put_u32(info, 0, quint32(info.size()));
    return info;
}

// The shortcut our writer makes for `id_list_target`, with its link info replaced.
QByteArray with_code_page_path(const QString &id_list_target, const QByteArray &local_base_path)
{
    ShellLink link;
    link.target = id_list_target;
    link.target_is_dir = true;
    QByteArray b = built(link);
    const qsizetype at = link_info_at(b);
    // Only the link info block is swapped; the ID list before it and the strings and extra blocks
    // after it stay as the writer made them.
    b.replace(at, u32_at(b, at), code_page_link_info(local_base_path));
    return b;
}

TEST(ShellLink, CodePagePathsGiveWayToTheIdListsUnicodeNames)
{
    const QString lodz = QString::fromUtf8("P:\\Projekty\\Łódź");
    struct Case {
        const char *what;
        QString id_list;
        QByteArray code_page; // the local base path's bytes
        QString target;
    };
    // In the first two cases the ID list names the same folder, so its Unicode name replaces the
    // code-page text; with the ID list elsewhere, the code-page bytes are read Western and kept;
    // plain ASCII agrees either way.
    const Case cases[] = {
        // Windows-1250 bytes of "Łódź", which a Western reading makes "£ódŸ".
        {"other code page", lodz,
         "P:\\Projekty\\\xA3\xF3"
         "d\x9F",
         lodz},
        {"characters the code page lacked", lodz, "P:\\Projekty\\??d?", lodz},
        {"ID list elsewhere", QString::fromUtf8("Q:\\Other\\Łódź"),
         "P:\\Projekty\\\xA3\xF3"
         "d\x9F",
         QString::fromUtf8("P:\\Projekty\\£ódŸ")},
        {"plain ASCII", "P:\\Projekty\\Lodz", "P:\\Projekty\\Lodz", "P:\\Projekty\\Lodz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = with_code_page_path(c.id_list, c.code_page);
        const auto link = parse_shell_link(bytes);
        ASSERT_TRUE(link);
        EXPECT_EQ(s(link->target), s(c.target));
        EXPECT_EQ(s(link->sources.id_list_path), s(c.id_list));
    }

    // lnkinfo, told the writer's code page, reads the same place from the link info.
    test::TempAppEnv env;
    const QString path = env.root() + "/lodz.lnk";
    test::write_file(path, with_code_page_path(lodz, "P:\\Projekty\\\xA3\xF3"
                                                     "d\x9F"));
    QProcess proc;
    // The -c option tells lnkinfo which code page to decode the base path with.
    proc.start(QStringLiteral("/usr/bin/lnkinfo"), {"-c", "windows-1250", path});
    ASSERT_TRUE(proc.waitForFinished(30000));
    EXPECT_EQ(parse_lnkinfo(QString::fromUtf8(proc.readAllStandardOutput())).field("Local path"),
              std::optional<QString>(lodz));
    // Reading the same bytes from a file must give the same target as parsing them in memory.
    EXPECT_EQ(s(read_shell_link(path)->target), s(lodz));
}

// ---------------------------------------------------------------------------------------
// Our writer, read back by our reader and by lnkinfo

TEST(ShellLink, RoundTripsThroughOurReaderAndLnkinfo)
{
    QTemporaryDir tmp;
    // A POSIX path under the temp directory; for it the writer records a relative path from the
    // links folder, which is why that case expects "..\\Projekt Ü\\plans".
    const QString native_target = tmp.path() + QStringLiteral("/Projekt Ü/plans");

    struct Case {
        const char *name;
        ShellLink link;
        QString target;        // as read back: the normalised target
        QString relative_path; // recorded by write_shell_link for native targets
    };
    ShellLink exe;
    exe.target = QStringLiteral("C:\\Windows\\explorer.exe");
    exe.arguments = QStringLiteral("--paste \"C:\\My Folder\"");
    exe.working_dir = QStringLiteral("C:\\Users\\me");
    ShellLink unicode_file = rich_link();
    unicode_file.description = QStringLiteral("Plans 🏗 — révision");
    unicode_file.icon_location = QStringLiteral("C:\\Icônes\\proj.ico");
    // A negative index checks that the signed value survives both readers; lnkinfo's text is
    // compared with std::to_string, so "-101".
    unicode_file.icon_index = -101;
    // Cleared because the writer records a relative path only for native targets, and this case
    // expects none.
    unicode_file.relative_path.clear();
    ShellLink unc_file;
    unc_file.target = QStringLiteral("\\\\serveur\\Qualité\\说明.txt");
    ShellLink with_icon = folder_link(QStringLiteral("C:\\Projects\\1234 - Tower\\Drawings"));
    with_icon.icon_location = QStringLiteral("C:\\Program Files\\Corvane\\folder_green.ico");

    const Case cases[] = {
        {"local folder with icon", with_icon, with_icon.target, {}},
        {"file with arguments", exe, exe.target, {}},
        {"drive root", folder_link(QStringLiteral("D:\\")), QStringLiteral("D:\\"), {}},
        {"unnormalised input",
         folder_link(QStringLiteral("C:/Work//Site A/")),
         QStringLiteral("C:\\Work\\Site A"),
         {}},
        {"UNC folder",
         folder_link(QStringLiteral("\\\\srv\\share\\Jobs\\1234")),
         QStringLiteral("\\\\srv\\share\\Jobs\\1234"),
         {}},
        {"UNC share root",
         folder_link(QStringLiteral("\\\\srv\\share")),
         QStringLiteral("\\\\srv\\share"),
         {}},
        {"non-ASCII names, emoji, negative icon index", unicode_file, unicode_file.target, {}},
        {"non-ASCII UNC file", unc_file, unc_file.target, {}},
        {"native path", folder_link(native_target), native_target,
         QStringLiteral("..\\Projekt Ü\\plans")},
    };

    // Created first because writing into a missing folder fails, as a later test checks.
    QDir().mkpath(tmp.path() + QStringLiteral("/links"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            tmp.path() + QStringLiteral("/links/") + QLatin1String(c.name) + QStringLiteral(".lnk");
        QString error;
        ASSERT_TRUE(write_shell_link(path, c.link, &error)) << s(error);

        const auto ours = read_shell_link(path, &error);
        ASSERT_TRUE(ours) << s(error);
        EXPECT_EQ(s(ours->target), s(c.target));
        EXPECT_EQ(ours->target_is_dir, c.link.target_is_dir);
        EXPECT_EQ(s(ours->arguments), s(c.link.arguments));
        EXPECT_EQ(s(ours->working_dir), s(c.link.working_dir));
        EXPECT_EQ(s(ours->description), s(c.link.description));
        EXPECT_EQ(s(ours->icon_location), s(c.link.icon_location));
        EXPECT_EQ(ours->icon_index, c.link.icon_index);
        EXPECT_EQ(s(ours->relative_path), s(c.relative_path));

        const LnkinfoReport peer = run_lnkinfo(path);
        // The target's form decides which lnkinfo field must hold it and which must be absent.
        const bool unc = is_unc_path(c.target);
        EXPECT_TRUE(lnkinfo_agrees(peer.field(unc ? "Network path" : "Local path"), c.target));
        EXPECT_FALSE(peer.field(unc ? "Local path" : "Network path"));
        EXPECT_TRUE(lnkinfo_agrees(peer.field("Command line arguments"), c.link.arguments));
        EXPECT_TRUE(lnkinfo_agrees(peer.field("Working directory"), c.link.working_dir));
        EXPECT_TRUE(lnkinfo_agrees(peer.field("Description"), c.link.description));
        EXPECT_TRUE(lnkinfo_agrees(peer.field("Icon location"), c.link.icon_location));
        EXPECT_TRUE(lnkinfo_agrees(peer.field("Relative path"), c.relative_path));
        // value_or("?") turns a missing field into a failed comparison instead of dereferencing an
        // empty optional.
        EXPECT_EQ(s(peer.field("Icon index").value_or("?")), std::to_string(c.link.icon_index));
        EXPECT_EQ(s(peer.field("File attribute flags").value_or("?")),
                  c.link.target_is_dir ? "0x00000010" : "0x00000020");

        // The ID list, read by the peer: My Computer, the drive, one entry per component
        // carrying its long name.
        if (has_drive_letter(c.target)) {
            EXPECT_EQ(s(peer.all("Shell folder name").value(0)), "My Computer");
            // For "C:\\Projects\\1234 - Tower\\Drawings" the first volume name must be "C:\\", the
            // first three characters.
            EXPECT_EQ(s(peer.all("Volume name").value(0)), s(c.target.left(3)));
            const QStringList names = peer.all("Long name");
            const QStringList components = path_components(c.target);
            ASSERT_EQ(names.size(), components.size());
            for (qsizetype i = 0; i < names.size(); ++i)
                EXPECT_TRUE(lnkinfo_agrees(names[i], components[i])) << s(names[i]);
        } else {
            EXPECT_TRUE(peer.all("Shell item").isEmpty());
        }
    }
}

TEST(ShellLink, ReadsStringAndTargetVariants)
{
    // A string whose count includes its terminating NUL.
    ShellLink counted_nul = folder_link(QStringLiteral("C:\\a"));
    // The NUL is part of the string's length, so the count written includes it and the reader must
    // drop it.
    counted_nul.description = QStringLiteral("abc") + QChar(0);
    EXPECT_EQ(s(parse_shell_link(built(counted_nul))->description), "abc");

    // String data in the code page (IsUnicode clear), Windows-1252 bytes; a link with no
    // target at all is well formed.
    QByteArray ansi = built(ShellLink{});
    // Overwrites all flags, so IsUnicode, the ID list and link info are all switched off and only
    // the two strings are expected.
    put_u32(ansi, FLAGS_AT, 0x4 | 0x20); // HasName, HasArguments
    // Drops the four-byte terminal block so the strings can go before a new one.
    ansi.chop(4);
    // Each string is a two-byte character count then that many bytes: 5 for the description, 3 for
    // "-x" plus a counted NUL, then four zero bytes close the file, 16 bytes in all.
    ansi += QByteArray("\x05\x00"
                       "Caf\xE9\x80"
                       "\x03\x00"
                       "-x\x00"
                       "\x00\x00\x00\x00",
                       16);
    const auto from_ansi = parse_shell_link(ansi);
    ASSERT_TRUE(from_ansi);
    EXPECT_EQ(s(from_ansi->description), "Café€");
    EXPECT_EQ(s(from_ansi->arguments), "-x");
    EXPECT_TRUE(from_ansi->target.isEmpty());

    // A link that names only a relative path resolves against the shortcut's folder.
    QTemporaryDir tmp;
    ShellLink relative;
    relative.relative_path = QStringLiteral("..\\docs\\a.txt");
    const QString path = tmp.path() + QStringLiteral("/links/rel.lnk");
    QDir().mkpath(tmp.path() + QStringLiteral("/links"));
    ASSERT_TRUE(write_shell_link(path, relative));
    // "..\\docs\\a.txt" taken from tmp/links climbs to tmp and gives tmp/docs/a.txt with forward
    // slashes.
    EXPECT_EQ(s(read_shell_link(path)->target), s(tmp.path() + QStringLiteral("/docs/a.txt")));
}

TEST(ShellLink, WritingReplacesTheFileWholeAndReportsFailures)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/x.lnk");
    ASSERT_TRUE(write_shell_link(path, folder_link(QStringLiteral("C:\\first"))));
    ASSERT_TRUE(write_shell_link(path, folder_link(QStringLiteral("\\\\srv\\share\\second"))));
    EXPECT_EQ(s(read_shell_link(path)->target), "\\\\srv\\share\\second");
    // Hidden files are counted too, so a leftover temporary from the replacement would make two.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    const struct {
        const char *name;
        QString path;
        QString target;
    } failures[] = {
        {"missing folder", tmp.path() + QStringLiteral("/missing/x.lnk"), QStringLiteral("C:\\a")},
        {"relative target", path, QStringLiteral("docs\\a")},
        {"drive-relative target", path, QStringLiteral("C:docs")},
        {"server without share", path, QStringLiteral("\\\\srv")},
    };
    // Each refusal must come with a message and, as checked next, leave the earlier file
    // unchanged.
    for (const auto &f : failures) {
        QString error;
        EXPECT_FALSE(write_shell_link(f.path, folder_link(f.target), &error)) << f.name;
        EXPECT_FALSE(error.isEmpty()) << f.name;
    }
    EXPECT_EQ(s(read_shell_link(path)->target), "\\\\srv\\share\\second");

    ShellLink too_long;
    // 0x10000 characters is one more than a 16-bit count can hold, 0xFFFF.
    too_long.arguments = QString(0x10000, QLatin1Char('a'));
    QString error;
    EXPECT_TRUE(build_shell_link(too_long, &error).isEmpty());
    EXPECT_EQ(s(error), "string too long");
}

// ---------------------------------------------------------------------------------------
// Damaged and hostile input

TEST(ShellLink, RejectsEveryTruncation)
{
    const QByteArray samples[] = {
        built(rich_link()),
        built(folder_link(QStringLiteral("\\\\serveur\\Qualité\\说明"))),
        read_file(DATA + QStringLiteral("/set-a/local.file.seven.lnk")),
        read_file(DATA + QStringLiteral("/set-a/remote.file.xp.lnk")),
        read_file(DATA + QStringLiteral("/set-a/unicodeNetworkPath.lnk")),
    };
    for (const QByteArray &whole : samples) {
        ASSERT_TRUE(parse_shell_link(whole));
        // Every proper prefix, from zero bytes to one short of whole, must be refused with a
        // message.
        for (qsizetype n = 0; n < whole.size(); ++n) {
            QString error;
            EXPECT_FALSE(parse_shell_link(whole.left(n), &error)) << "length " << n;
            EXPECT_FALSE(error.isEmpty()) << "length " << n;
        }
    }
}

TEST(ShellLink, RejectsHostileSizesAndOffsets)
{
    // Offsets below follow the format: the header's 0x4C bytes, the ID list when there is
    // one (its size, then the items), the link info with its offsets, the strings, and the
    // terminal block.
    const QByteArray local = built(folder_link(QStringLiteral("C:\\a")));
    const QByteArray unc = built(folder_link(QStringLiteral("\\\\srv\\share\\a")));
    const QByteArray unc_unicode = built(folder_link(QStringLiteral("\\\\srv\\Qualité\\a")));
    // Offsets are taken from the local sample and used only on it; UNC cases find their network
    // link in their own buffer through net_link_at.
    const qsizetype info = link_info_at(local);
    const qsizetype first_item = ID_LIST_AT + 2;
    const qsizetype volume_id = info + u32_at(local, info + 12);
    const qsizetype base_path = info + u32_at(local, info + 16);
    const qsizetype strings = info + u32_at(local, info);
    // The last four bytes are the terminal block; setting them makes it claim to be a block of
    // that size.
    const qsizetype extra = local.size() - 4;

    struct Case {
        const char *name;
        const QByteArray &base;
        std::function<void(QByteArray &)> damage;
        const char *error;
    };
    const Case cases[] = {
        {"wrong header size", local, [](QByteArray &b) { put_u32(b, 0, 0x4D); },
         "not a shell link"},
        {"wrong class ID", local, [](QByteArray &b) { b[4] = 0; }, "not a shell link"},
        {"ID list beyond the file", local, [](QByteArray &b) { put_u16(b, ID_LIST_AT, 0xFFFF); },
         "truncated item ID list"},
        {"item beyond its list", local, [&](QByteArray &b) { put_u16(b, first_item, 0xF000); },
         "truncated shell item"},
        {"item of one byte", local, [&](QByteArray &b) { put_u16(b, first_item, 1); },
         "bad item ID size"},
        {"link info size 4 GiB", local, [&](QByteArray &b) { put_u32(b, info, 0xFFFFFFFF); },
         "truncated link info"},
        {"link info header larger than the structure", local,
         [&](QByteArray &b) { put_u32(b, info + 4, 0x1000); }, "bad link info header size"},
        {"base path offset past the structure", local,
         [&](QByteArray &b) { put_u32(b, info + 16, 0x7FFFFFF0); }, "truncated local base path"},
        {"base path offset inside the header", local,
         [&](QByteArray &b) { put_u32(b, info + 16, 4); }, "bad link info offset"},
        {"base path without terminator", local,
         [&](QByteArray &b) {
             // Fills the base path and its NUL up to the strings with 'A', so no terminator exists
             // before link info ends.
             b.replace(base_path, strings - base_path, QByteArray(strings - base_path, 'A'));
         },
         "truncated local base path"},
        {"volume ID size too small", local, [&](QByteArray &b) { put_u32(b, volume_id, 8); },
         "bad volume ID size"},
        {"volume ID size past the structure", local,
         [&](QByteArray &b) { put_u32(b, volume_id, 0x7FFFFFFF); }, "truncated volume ID"},
        {"string count past the file", local, [&](QByteArray &b) { put_u16(b, strings, 0xFFFF); },
         "truncated string data"},
        {"extra block of 4 GiB", local, [&](QByteArray &b) { put_u32(b, extra, 0xFFFFFFF0); },
         "truncated extra data block"},
        {"extra block smaller than its header", local, [&](QByteArray &b) { put_u32(b, extra, 5); },
         "bad extra data block size"},
        {"network link too small", unc, [&](QByteArray &b) { put_u32(b, net_link_at(b), 0x10); },
         "bad network link size"},
        {"Unicode network name offset past the link", unc_unicode,
         [&](QByteArray &b) { put_u32(b, net_link_at(b) + 20, 0x1000); }, "truncated network name"},
        {"network name offset inside its header", unc,
         [&](QByteArray &b) { put_u32(b, net_link_at(b) + 8, 2); }, "bad network link offset"},
        {"file over 1 MiB", local,
         [](QByteArray &b) { b.append(QByteArray(MAX_SHELL_LINK_BYTES, '\0')); },
         "file larger than 1 MiB"},
    };
    for (const auto &c : cases) {
        QByteArray bytes = c.base;
        c.damage(bytes);
        QString error;
        EXPECT_FALSE(parse_shell_link(bytes, &error)) << c.name;
        // Each case names an exact message, so it also fixes which check fires first.
        EXPECT_EQ(s(error), c.error) << c.name;
    }

    QTemporaryDir tmp;
    const QString big = tmp.path() + QStringLiteral("/big.lnk");
    // The size cap must hold on the file path too, not only when bytes are passed in.
    write_file(big, local + QByteArray(MAX_SHELL_LINK_BYTES, '\0'));
    QString error;
    EXPECT_FALSE(read_shell_link(big, &error));
    EXPECT_EQ(s(error), "file larger than 1 MiB");
}

TEST(ShellLink, SurvivesRandomAndMutatedBytes)
{
    // A fixed seed makes every failure reproducible.
    std::mt19937 rng(20240611);
    const auto random_bytes = [&](qsizetype n) {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(rng());
        return b;
    };
    for (int i = 0; i < 2000; ++i) {
        QString error;
        // Up to 699 random bytes; each buffer must be refused with a message.
        EXPECT_FALSE(parse_shell_link(random_bytes(rng() % 700), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Valid files with a few bytes changed reach every parser stage; any outcome but a
    // crash or an over-read (caught under the fuzzing sanitisers) is acceptable.
    const QByteArray samples[] = {
        built(rich_link()),
        read_file(DATA + QStringLiteral("/set-a/remote.file.xp.lnk")),
        read_file(DATA + QStringLiteral("/set-b/network_info.lnk")),
    };
    for (const QByteArray &sample : samples) {
        for (int i = 0; i < 3000; ++i) {
            QByteArray b = sample;
            // Changes one to six bytes; a draw may repeat a position or write the same value, so
            // some buffers stay valid.
            for (int k = 1 + int(rng() % 6); k > 0; --k)
                b[rng() % b.size()] = char(rng());
            QString error;
            if (!parse_shell_link(b, &error)) {
                // A mutated file may still parse; only a refusal has to carry a message.
                EXPECT_FALSE(error.isEmpty());
            }
        }
    }
}

} // namespace
