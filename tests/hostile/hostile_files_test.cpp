// Every reader of a file that comes from outside the program, fed its worst cases: empty,
// truncated, 100 MB, deeply nested, invalid UTF-8, a NUL in a name, a path of 5,000
// characters. Each must end cleanly: it leaves the file and its folder as they were, logs its
// error line when it refuses a file (and nothing when it is silent by design), and never
// hands back a name other than one the file holds.
//
// A new reader is one more row in readers().

#include "bim/bim_decode.h"
#include "common/test_env.h"
#include "core/config.h"
#include "core/locations.h"
#include "core/shortcuts.h"
#include "platform/lnk.h"
#include "platform/mounts.h"
#include "quickaccess/history.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>

using namespace corvane;
using namespace corvane::test;

namespace {

struct Reader {
    const char *what;
    // Where the file goes, under the test's application-data folder.
    QString (*path)();
    // A sound file that names `name` (raw bytes, since some cases are not valid UTF-8).
    QByteArray (*sample)(const QByteArray &name);
    // A sound file that names "/work/Job" inside `depth` levels of nesting; null where the
    // format has no nesting.
    QByteArray (*nested)(int depth);
    // The names the reader takes out of the file; empty when it refuses the file.
    QStringList (*read)(const QString &path);
    // The line the reader logs when it refuses a file; null when it is silent by design.
    const char *error_log;
    // False for line-based text, where a cut line is still a (shorter) line.
    bool whole_names = true;
};

void PrintTo(const Reader &r, std::ostream *os) { *os << r.what; }

QByteArray json_bytes(const Json &j) { return QByteArray::fromStdString(dump_json(j)); }

// Nesting for JSON: a member "deep" holding `depth` nested lists.
QByteArray with_deep_member(QByteArray object, int depth)
{
    object.chop(1); // the closing brace
    return object + ", \"deep\": " + QByteArray(depth, '[') + QByteArray(depth, ']') + '}';
}

// JSON samples carry names as raw bytes inside the string, so invalid UTF-8 stays invalid.
QByteArray json_with_name(const char *before, const QByteArray &name, const char *after)
{
    QByteArray escaped;
    for (char c : name) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        if (c == '\0') {
            escaped += "\\u0000";
            continue;
        }
        escaped += c;
    }
    return QByteArray(before) + '"' + escaped + '"' + after;
}

QStringList strings_of(const Json &list)
{
    QStringList out;
    if (list.is_array())
        for (const Json &e : list)
            out << (e.is_object() ? json_member_text(e, "path") : json_text(e));
    return out;
}

QByteArray xbel_with(const QByteArray &bookmarks)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n" + bookmarks +
           "</xbel>\n";
}

QByteArray bookmark(const QByteArray &name)
{
    return "  <bookmark href=\"file://" + QUrl::toPercentEncoding(QString::fromUtf8(name), "/") +
           "\" modified=\"2026-03-02T09:05:03Z\"/>\n";
}

QByteArray mount_field(const QByteArray &name)
{
    QByteArray out;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\' || c == '\0')
            out += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}

const std::vector<Reader> &readers()
{
    static const std::vector<Reader> rows = {
        {"config.json", CONFIG_FILE,
         [](const QByteArray &name) {
             return json_with_name("{\"max_shortcuts\": 10, \"pinned\": [", name, "]}");
         },
         [](int depth) {
             return with_deep_member(json_bytes(Json{{"pinned", {"/work/Job"}}}), depth);
         },
         [](const QString &) { return strings_of(load_config()["pinned"]); }, nullptr},
        {"history.json", HISTORY_FILE,
         [](const QByteArray &name) { return json_with_name("{\"recent\": [", name, "]}"); },
         [](int depth) {
             return with_deep_member(json_bytes(Json{{"recent", {"/work/Job"}}}), depth);
         },
         [](const QString &) { return load_history(); }, nullptr},
        {"bim_fields.json", [] { return APPDATA_DIR() + "/bim_fields.json"; },
         [](const QByteArray &name) {
             return json_with_name("{\"level\": {\"GF\": ", name, "}, \"type\": {}}");
         },
         [](int depth) {
             return with_deep_member(json_bytes(Json{{"level", {{"GF", "/work/Job"}}}}), depth);
         },
         [](const QString &path) {
             const BimFields fields = load_fields_from({path});
             QStringList out;
             for (const auto &[code, text] : fields.level.entries())
                 out << text;
             return out;
         },
         nullptr},
        {"recently-used.xbel", [] { return APPDATA_DIR() + "/recently-used.xbel"; },
         [](const QByteArray &name) { return xbel_with(bookmark(name)); },
         [](int depth) {
             return xbel_with(QByteArray("<folder>").repeated(depth) + bookmark("/work/Job") +
                              QByteArray("</folder>").repeated(depth));
         },
         [](const QString &path) {
             QStringList out;
             for (const RecentItem &item : recent_items_from_xbel(path))
                 out << item.target;
             return out;
         },
         nullptr},
        {"mount table", [] { return APPDATA_DIR() + "/mounts"; },
         [](const QByteArray &name) {
             return "/dev/sda1 / ext4 rw 0 0\n//server/jobs " + mount_field(name) +
                    " cifs rw 0 0\nproc /proc proc rw 0 0\n";
         },
         nullptr,
         [](const QString &path) {
             QStringList out;
             for (const Mount &m : parse_mount_table(read_file(path)))
                 if (m.fs_type == QLatin1String("cifs"))
                     out << m.mount_point;
             return out;
         },
         nullptr, false},
        {"shortcut (.lnk)", [] { return APPDATA_DIR() + "/recent.lnk"; },
         [](const QByteArray &name) {
             ShellLink link;
             link.target = QString::fromUtf8(name);
             return build_shell_link(link);
         },
         nullptr,
         [](const QString &path) {
             const QString target = resolve_lnk(path);
             return target.isEmpty() ? QStringList() : QStringList{target};
         },
         "resolve_lnk error: "},
    };
    return rows;
}

struct Outcome {
    QStringList names;
    QByteArray new_log;
};

class HostileFiles : public ::testing::TestWithParam<Reader> {
protected:
    // Writes `bytes` where the reader looks, reads, and checks what every case shares: the
    // file and its folder are left as they were, and a refusal is logged as the reader says.
    Outcome feed(const QByteArray &bytes)
    {
        const Reader &r = GetParam();
        const QString path = r.path();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        // A time of its own, so no cache keyed by modification time takes it for the last one.
        write_file(path, bytes, QDateTime::currentDateTime().addSecs(++serial_));
        const QStringList before = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files);
        const QByteArray log_before = read_file(LOG_FILE());

        Outcome out;
        out.names = r.read(path);

        const QByteArray log_after = read_file(LOG_FILE());
        out.new_log = log_after.mid(log_before.size());
        EXPECT_EQ(QFileInfo(path).size(), bytes.size()) << r.what << ": the file was changed";
        EXPECT_TRUE(read_file(path) == bytes) << r.what << ": the file was changed";
        QStringList after = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files);
        after.removeAll(QFileInfo(LOG_FILE()).fileName());
        QStringList expected = before;
        expected.removeAll(QFileInfo(LOG_FILE()).fileName());
        EXPECT_EQ(after, expected) << r.what << ": files appeared or went";
        if (r.error_log) {
            EXPECT_EQ(out.names.isEmpty(), out.new_log.contains(r.error_log))
                << r.what
                << ": a refusal and its log line go together; log: " << out.new_log.toStdString();
        } else {
            EXPECT_TRUE(out.new_log.isEmpty())
                << r.what << ": logged " << out.new_log.toStdString();
        }
        for (const QString &n : out.names)
            EXPECT_TRUE(QStringView(n).isValidUtf16()) << r.what;
        QFile::remove(path);
        return out;
    }

    TempAppEnv env;
    int serial_ = 0;
};

TEST_P(HostileFiles, EndCleanly)
{
    const Reader &r = GetParam();
    const QByteArray name = "/work/Job A";
    const QByteArray sound = r.sample(name);
    ASSERT_EQ(feed(sound).names, QStringList{QString::fromUtf8(name)}) << r.what;

    EXPECT_TRUE(feed(QByteArray()).names.isEmpty()) << r.what << ": empty";

    for (qsizetype cut : {sound.size() / 2, sound.size() - 1}) {
        const QStringList names = feed(sound.left(cut)).names;
        if (r.whole_names) {
            EXPECT_TRUE(names.isEmpty() || names == QStringList{QString::fromUtf8(name)})
                << r.what << ": cut at " << cut << " gave " << names.join('|').toStdString();
        }
    }

    {
        // A sound file followed by 100 MB of white space: read whole, or refused.
        QByteArray big = sound;
        big.append(QByteArray(100 << 20, ' '));
        big.append('\n');
        const QStringList names = feed(big).names;
        EXPECT_TRUE(names.isEmpty() || names == QStringList{QString::fromUtf8(name)})
            << r.what << ": 100 MB";
    }

    if (r.nested) {
        const QStringList names = feed(r.nested(100000)).names;
        EXPECT_TRUE(names.isEmpty() || names == QStringList{"/work/Job"}) << r.what << ": nested";
    }

    // Not UTF-8 (a lone continuation byte, an overlong slash, a byte never used): whatever is
    // read is valid text (checked in feed), and at most the one name.
    EXPECT_LE(feed(r.sample("/work/Caf\xE9\x80\xC0\xAF\xFF")).names.size(), 1) << r.what;

    // A NUL inside, a name of 5,000 characters: the very name, or none; never a name cut short
    // (which would be another folder).
    for (const QByteArray &odd :
         {QByteArray("/work/Job\0/../../etc", 20), "/" + QByteArray("d/").repeated(2499) + "e"}) {
        const QByteArray bytes = r.sample(odd);
        const QStringList names = feed(bytes).names;
        EXPECT_TRUE(names.isEmpty() || names == QStringList{QString::fromUtf8(odd)})
            << r.what << ": " << odd.size() << "-byte name gave "
            << (names.isEmpty() ? 0 : names.first().size()) << " characters";
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, HostileFiles, ::testing::ValuesIn(readers()),
                         [](const ::testing::TestParamInfo<Reader> &info) {
                             QString n = QString::fromLatin1(info.param.what);
                             for (QChar &c : n)
                                 if (!c.isLetterOrNumber())
                                     c = QLatin1Char('_');
                             return n.toStdString();
                         });

} // namespace
