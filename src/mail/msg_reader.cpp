// Outlook .msg files: an OLE compound file (read with libgsf) laid out as MS-OXMSG describes.
// The message's properties sit in "__properties_version1.0" (fixed-size values) and in
// "__substg1.0_IIIITTTT" streams (strings and binaries: property id, then type); each
// attachment is a storage "__attach_version1.0_#NNNNNNNN" with the same layout.
#include "core/name_clean.h"
#include "mail/g_ref.h"
#include "mail/mail_formats.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <map>
#include <mutex>
#include <unistd.h>

namespace corvane {

namespace {

// Property ids and types used here.
constexpr quint16 PT_LONG = 0x0003;
// A property's key in the properties stream is (id << 16) | type; for example PR_ATTACH_METHOD as
// PT_LONG is 0x37050003.
constexpr quint16 PT_BOOLEAN = 0x000B;
constexpr quint16 PT_SYSTIME = 0x0040;
constexpr quint16 PR_MESSAGE_CLASS = 0x001A;
constexpr quint16 PR_SUBJECT = 0x0037;
constexpr quint16 PR_CLIENT_SUBMIT_TIME = 0x0039;
constexpr quint16 PR_SENT_REPRESENTING_NAME = 0x0042;
constexpr quint16 PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065;
constexpr quint16 PR_SENDER_NAME = 0x0C1A;
constexpr quint16 PR_SENDER_EMAIL_ADDRESS = 0x0C1F;
constexpr quint16 PR_MESSAGE_DELIVERY_TIME = 0x0E06;
constexpr quint16 PR_HTML = 0x1013;
constexpr quint16 PR_DISPLAY_NAME = 0x3001;
constexpr quint16 PR_ATTACH_DATA = 0x3701;
constexpr quint16 PR_ATTACH_FILENAME = 0x3704;
constexpr quint16 PR_ATTACH_METHOD = 0x3705;
constexpr quint16 PR_ATTACH_LONG_FILENAME = 0x3707;
constexpr quint16 PR_ATTACH_CONTENT_ID = 0x3712;
constexpr quint16 PR_INTERNET_CPID = 0x3FDE;
constexpr quint16 PR_MESSAGE_CODEPAGE = 0x3FFD;
constexpr quint16 PR_ATTACHMENT_HIDDEN = 0x7FFE;

// Other attach methods are handled like by-value and must have a binary data stream to count.
constexpr qint32 ATTACH_BY_VALUE = 1;
constexpr qint32 ATTACH_EMBEDDED_MSG = 5;

// Header lengths of the property stream before its 16-byte entries.
constexpr int TOP_HEADER = 32;
constexpr int EMBEDDED_HEADER = 24;
constexpr int ATTACH_HEADER = 8;

// Strings read from substg streams are cut at 1 << 20 bytes.
constexpr qint64 STRING_MAX_BYTES = 1 << 20;
// Nesting limit for copy_storage when an embedded message is copied out.
constexpr int MAX_DEPTH = 16;
const char ATTACH_PREFIX[] = "__attach_version1.0_#";

void init_gsf()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // A damaged file makes libgsf complain on stderr before it fails; the failure is
        // what we report.
        for (const char *domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(
                domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    });
}

bool is_storage(GsfInput *input)
{
    // An infile reporting a child count of zero or more is a storage; a plain stream is not.
    return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
}

// A child by name, ignoring letter case as the compound-file format does; a new reference.
GsfInput *child(GsfInfile *storage, const QByteArray &name)
{
    // The first child whose name matches wins; the caller owns the returned reference, and null
    // means not found.
    const int n = gsf_infile_num_children(storage);
    for (int i = 0; i < n; ++i) {
        const char *c = gsf_infile_name_by_index(storage, i);
        if (c && g_ascii_strcasecmp(c, name.constData()) == 0)
            return gsf_infile_child_by_index(storage, i);
    }
    return nullptr;
}

QByteArray substg_name(quint16 id, quint16 type)
{
    // For example id 0x3701 with type 0x0102 gives "__substg1.0_37010102": eight upper-case hex
    // digits, zero-padded on the left.
    return QByteArray("__substg1.0_") +
           QByteArray::number((quint32(id) << 16) | type, 16).toUpper().rightJustified(8, '0');
}

// A stream's bytes, at most `cap` of them; nothing when the stream is unreadable.
std::optional<QByteArray> read_stream(GsfInput *input, qint64 cap)
{
    if (!input || is_storage(input))
        return std::nullopt;
    // A longer stream is cut to `cap` bytes rather than refused; a negative size from libgsf means
    // unreadable.
    const qint64 size = std::min<qint64>(gsf_input_size(input), cap);
    if (size < 0)
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    // gsf_input_seek returns false on success.
    if (!gsf_input_seek(input, 0, G_SEEK_SET) && size > 0 &&
        gsf_input_read(input, size_t(size), reinterpret_cast<guint8 *>(bytes.data())))
        return bytes;
    // An empty stream gives an empty array, not nothing, so an empty Unicode string stream ends
    // string() without trying the 8-bit one.
    return size == 0 ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
}

class Properties {
public:
    // `storage` is kept as a raw pointer and must outlive this object, since string and binary
    // read from it later.
    Properties(GsfInfile *storage, int header) : storage_(storage)
    {
        GRef<GsfInput> stream(child(storage, "__properties_version1.0"));
        // The cap, 16 * 65536 + TOP_HEADER bytes, leaves room for 65536 entries after the largest
        // header.
        const auto bytes = read_stream(stream.get(), 16 * 65536 + TOP_HEADER);
        if (!bytes)
            return;
        // Each 16-byte entry holds the tag in bytes 0 to 3 and the value in bytes 8 to 15; a
        // trailing piece shorter than 16 bytes is ignored, and a repeated tag keeps its last
        // entry.
        for (qsizetype at = header; at + 16 <= bytes->size(); at += 16) {
            const quint32 tag = qFromLittleEndian<quint32>(bytes->constData() + at);
            fixed_[tag] = bytes->mid(at + 8, 8);
        }
    }
    void set_codepage(int codepage) { codepage_ = codepage; }

    std::optional<qint64> integer(quint16 id, quint16 type) const
    {
        // Nothing is returned unless the property is present with exactly this type.
        const auto it = fixed_.find((quint32(id) << 16) | type);
        if (it == fixed_.end())
            return std::nullopt;
        const char *v = it->second.constData();
        // A boolean is read from its first two bytes, a long from four bytes as signed, and
        // anything else, such as PT_SYSTIME, from all eight.
        switch (type) {
        case PT_BOOLEAN:
            return qFromLittleEndian<quint16>(v) != 0;
        case PT_LONG:
            return qFromLittleEndian<qint32>(v);
        default:
            return qFromLittleEndian<qint64>(v);
        }
    }

    // A Unicode string, else an 8-bit one in the message's code page.
    QString string(quint16 id) const
    {
        GRef<GsfInput> wide(child(storage_, substg_name(id, 0x001F)));
        if (const auto bytes = read_stream(wide.get(), STRING_MAX_BYTES)) {
            // Two bytes make one UTF-16 unit; an odd last byte is dropped by the division.
            QString s = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes->constData()),
                                           bytes->size() / 2);
            // The string ends at the first NUL; for example a stream holding "Re: a" followed by
            // two NUL units gives "Re: a".
            return s.left(s.indexOf(QChar(0)) >= 0 ? s.indexOf(QChar(0)) : s.size()).trimmed();
        }
        GRef<GsfInput> narrow(child(storage_, substg_name(id, 0x001E)));
        if (const auto bytes = read_stream(narrow.get(), STRING_MAX_BYTES)) {
            // An 8-bit string likewise ends at its first NUL before it is decoded.
            const qsizetype nul = bytes->indexOf('\0');
            return decode(nul >= 0 ? bytes->left(nul) : *bytes).trimmed();
        }
        return QString();
    }

    std::optional<QByteArray> binary(quint16 id, qint64 cap) const
    {
        GRef<GsfInput> stream(child(storage_, substg_name(id, 0x0102)));
        return read_stream(stream.get(), cap);
    }

private:
    QString decode(const QByteArray &bytes) const
    {
        // Code page 65001 is UTF-8 and needs no conversion.
        if (codepage_ == 65001)
            return QString::fromUtf8(bytes);
        // Other code pages are named "CP" plus the number for g_convert, e.g. 1251 becomes
        // "CP1251"; zero or below uses CP1252.
        const QByteArray charset = "CP" + QByteArray::number(codepage_ > 0 ? codepage_ : 1252);
        gsize written = 0;
        GError *err = nullptr;
        char *utf8 = g_convert(bytes.constData(), bytes.size(), "UTF-8", charset.constData(),
                               nullptr, &written, &err);
        // When the conversion fails, the bytes are taken as Latin-1 so that some text is still
        // returned.
        if (!utf8) {
            g_clear_error(&err);
            return QString::fromLatin1(bytes);
        }
        QString s = QString::fromUtf8(utf8, qsizetype(written));
        g_free(utf8);
        return s;
    }

    GsfInfile *storage_;
    std::map<quint32, QByteArray> fixed_;
    // Used until set_codepage is called.
    int codepage_ = 1252;
};

// FILETIME (100 ns since 1601) to a local date; nothing for an unset or absurd time.
std::optional<QDate> filetime_date(std::optional<qint64> filetime)
{
    // Zero or below means the time is unset.
    if (!filetime || *filetime <= 0)
        return std::nullopt;
    // 11644473600 is the number of seconds from 1601 to 1970; for example 132000000000000000 gives
    // 13200000000 - 11644473600 = 1555526400 Unix seconds.
    const qint64 secs = *filetime / 10000000 - 11644473600LL;
    if (secs <= 0 || secs > 253402300799LL) // after 9999-12-31
        return std::nullopt;
    return local_date(secs);
}

struct OpenMsg {
    GRef<GsfInfile> root;
};

bool open_msg(const QString &path, const QByteArray *bytes, OpenMsg &out, QString *error)
{
    init_gsf();
    GsfInput *input = nullptr;
    if (bytes) {
        // FALSE tells libgsf not to free the buffer, so `bytes` must outlive the compound file
        // read from it.
        input = gsf_input_memory_new(reinterpret_cast<const guint8 *>(bytes->constData()),
                                     bytes->size(), FALSE);
    } else {
        const int fd = open_regular_file(path, error);
        if (fd < 0)
            return false;
        // The descriptor already opened by open_regular_file becomes a FILE, so libgsf reads the
        // same file that was opened and checked.
        FILE *file = ::fdopen(fd, "rb");
        if (!file) {
            ::close(fd);
            *error = QStringLiteral("the file could not be opened");
            return false;
        }
        input = gsf_input_stdio_new_FILE(QFile::encodeName(path).constData(), file, FALSE);
        if (!input) {
            std::fclose(file);
            *error = QStringLiteral("the file could not be opened");
            return false;
        }
    }
    GError *err = nullptr;
    GsfInfile *root = gsf_infile_msole_new(input, &err);
    g_object_unref(input);
    // libgsf's own message is preferred; without one the file is called no Outlook message.
    if (!root) {
        *error = err && err->message ? QString::fromUtf8(err->message)
                                     : QStringLiteral("not an Outlook message file");
        g_clear_error(&err);
        return false;
    }
    out.root.reset(root);
    return true;
}

struct AttachmentStorage {
    quint32 number;
    GsfInput *storage; // new reference
};

std::vector<AttachmentStorage> attachment_storages(GsfInfile *message)
{
    std::vector<AttachmentStorage> found;
    const int n = gsf_infile_num_children(message);
    // The prefix length leaves out the array's closing NUL.
    const int prefix = int(sizeof ATTACH_PREFIX) - 1;
    for (int i = 0; i < n; ++i) {
        const char *name = gsf_infile_name_by_index(message, i);
        if (!name || g_ascii_strncasecmp(name, ATTACH_PREFIX, prefix) != 0)
            continue;
        bool ok = false;
        // The suffix is hex, e.g. "#0000000A" gives 10; a name whose suffix is not hex is skipped.
        const quint32 number = QByteArray(name + prefix).toUInt(&ok, 16);
        GsfInput *storage = ok ? gsf_infile_child_by_index(message, i) : nullptr;
        if (!storage)
            continue;
        if (!is_storage(storage)) {
            g_object_unref(storage);
            continue;
        }
        found.push_back({number, storage});
    }
    // Sorted by number, so attachments keep the file's numbering order whatever the directory
    // order.
    std::sort(
        found.begin(), found.end(),
        [](const AttachmentStorage &a, const AttachmentStorage &b) { return a.number < b.number; });
    // Each returned storage is a new reference that the caller must release.
    return found;
}

int codepage_of(const Properties &props)
{
    // PR_MESSAGE_CODEPAGE is tried before PR_INTERNET_CPID; values outside 1 to 65535 are ignored,
    // and with neither the result is 1252.
    for (quint16 id : {PR_MESSAGE_CODEPAGE, PR_INTERNET_CPID})
        if (const auto cp = props.integer(id, PT_LONG); cp && *cp > 0 && *cp < 65536)
            return int(*cp);
    return 1252;
}

// Copies a storage with everything in it into a new compound file; the top level of an
// embedded message becomes the top level of a file of its own.
bool copy_storage(GsfInfile *from, GsfOutfile *to, bool top, int depth)
{
    // Past MAX_DEPTH levels the copy fails instead of recursing further.
    if (depth > MAX_DEPTH)
        return false;
    const int n = gsf_infile_num_children(from);
    for (int i = 0; i < n; ++i) {
        const char *name = gsf_infile_name_by_index(from, i);
        GRef<GsfInput> in(gsf_infile_child_by_index(from, i));
        if (!name || !in)
            return false;
        const bool dir = is_storage(in.get());
        // Each child is recreated under the same name and as the same kind, storage or stream.
        GRef<GsfOutput> out(gsf_outfile_new_child(to, name, dir));
        if (!out)
            return false;
        bool ok = true;
        if (dir) {
            // Nested storages are copied unchanged; only the top level has its header adjusted.
            ok = copy_storage(GSF_INFILE(in.get()), GSF_OUTFILE(out.get()), false, depth + 1);
        } else if (top && g_ascii_strcasecmp(name, "__properties_version1.0") == 0) {
            // A file's top-level header has 8 reserved bytes more than an embedded one.
            const auto bytes = read_stream(in.get(), gsf_input_size(in.get()));
            ok = bytes && bytes->size() >= EMBEDDED_HEADER;
            if (ok) {
                QByteArray top_bytes = *bytes;
                // Eight zero bytes (32 - 24) go in at offset 24, turning the 24-byte embedded
                // header into the 32-byte top-level one while all 16-byte entries follow
                // unchanged.
                top_bytes.insert(EMBEDDED_HEADER, QByteArray(TOP_HEADER - EMBEDDED_HEADER, '\0'));
                ok = gsf_output_write(out.get(), size_t(top_bytes.size()),
                                      reinterpret_cast<const guint8 *>(top_bytes.constData()));
            }
        } else {
            // A seek result of FALSE means success; the stream is then copied whole.
            ok = gsf_input_seek(in.get(), 0, G_SEEK_SET) == FALSE &&
                 gsf_input_copy(in.get(), out.get());
        }
        // Each child is closed even when its copy failed, and a failed close fails the copy too.
        ok = gsf_output_close(out.get()) && ok;
        if (!ok)
            return false;
    }
    return true;
}

// An attached Outlook message as a .msg file of its own; the named-property map lives only
// at the top of the outer file, so it comes along.
bool export_embedded(GsfInfile *root, GsfInfile *embedded, QByteArray *out, QString *error)
{
    GRef<GsfOutput> memory(gsf_output_memory_new());
    GsfOutfile *ole = gsf_outfile_msole_new(memory.get());
    bool ok = ole && copy_storage(embedded, ole, true, 0);
    // The named-property map is copied only when the outer file has one as a storage.
    GRef<GsfInput> names(child(root, "__nameid_version1.0"));
    if (ok && names && is_storage(names.get())) {
        GRef<GsfOutput> copy(gsf_outfile_new_child(ole, "__nameid_version1.0", TRUE));
        ok = copy && copy_storage(GSF_INFILE(names.get()), GSF_OUTFILE(copy.get()), false, 0);
        ok = copy && gsf_output_close(copy.get()) && ok;
    }
    // Closing the OLE writer finishes the compound file into memory; only after that do the memory
    // bytes form a whole file.
    if (ole) {
        ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
        g_object_unref(ole);
    }
    if (!ok) {
        *error = QStringLiteral("the attached message could not be copied");
        return false;
    }
    // The bytes are copied into `out`, so they stay valid after `memory` is released.
    const guint8 *bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
    *out = QByteArray(reinterpret_cast<const char *>(bytes), gsf_output_size(memory.get()));
    return true;
}

struct AttachmentInfo {
    bool real = false;
    bool embedded = false;
    MailAttachment attachment;
};

AttachmentInfo inspect(GsfInfile *storage, quint32 number, int codepage,
                       const QSet<QString> &referenced)
{
    AttachmentInfo info;
    Properties props(storage, ATTACH_HEADER);
    props.set_codepage(codepage);
    // A missing attach method counts as by-value.
    const qint64 method = props.integer(PR_ATTACH_METHOD, PT_LONG).value_or(ATTACH_BY_VALUE);
    // A hidden attachment, and below one whose Content-ID the HTML uses, come back with real
    // false.
    if (props.integer(PR_ATTACHMENT_HIDDEN, PT_BOOLEAN).value_or(false))
        return info;
    const QString cid = props.string(PR_ATTACH_CONTENT_ID).toLower();
    if (!cid.isEmpty() && referenced.contains(cid))
        return info;

    QString given = props.string(PR_ATTACH_LONG_FILENAME);
    if (given.isEmpty())
        given = props.string(PR_ATTACH_FILENAME);
    // The storage number serves as the attachment's part, so OpenedMsg finds the storage again by
    // it.
    info.attachment.part = int(number);
    info.attachment.name = given;

    if (method == ATTACH_EMBEDDED_MSG) {
        // An embedded message is a sub-storage under PR_ATTACH_DATA with type 0x000D; without one
        // nothing can be saved.
        GRef<GsfInput> inner(child(storage, substg_name(PR_ATTACH_DATA, 0x000D)));
        if (!inner || !is_storage(inner.get()))
            return info;
        // The saved name falls back from the given name to the display name, then the inner
        // message's subject, then attachment.msg.
        QString title = props.string(PR_DISPLAY_NAME);
        if (title.isEmpty())
            title = Properties(GSF_INFILE(inner.get()), EMBEDDED_HEADER).string(PR_SUBJECT);
        info.attachment.file_name = with_message_extension(
            attachment_file_name(given,
                                 clean_file_name_or(cut_utf8(title, 120) + QStringLiteral(".msg"),
                                                    QStringLiteral("attachment.msg"))),
            QStringLiteral(".msg"));
        info.embedded = info.real = true;
        return info;
    }
    GRef<GsfInput> data(child(storage, substg_name(PR_ATTACH_DATA, 0x0102)));
    if (!data || is_storage(data.get()))
        return info; // a reference to elsewhere, or an OLE object: nothing to save as a file
    // A by-value attachment without a file name uses its display name as the given name.
    if (given.isEmpty())
        given = props.string(PR_DISPLAY_NAME);
    info.attachment.name = given;
    // The MIME tag chooses the extension and the name of an unnamed attachment.
    const QString type = props.string(0x370E /* MIME tag */);
    info.attachment.file_name = with_message_extension(
        attachment_file_name(given, unnamed_attachment(type)), message_extension_of_type(type));
    // The size is the stored stream's length, known without a pass over the data.
    info.attachment.size = gsf_input_size(data.get());
    info.real = true;
    return info;
}

bool stream_input(GsfInput *input, const ChunkSink &sink, QString *error)
{
    if (gsf_input_seek(input, 0, G_SEEK_SET)) {
        *error = QStringLiteral("the attachment could not be read");
        return false;
    }
    static constexpr qint64 CHUNK = 256 << 10;
    QByteArray buffer(CHUNK, Qt::Uninitialized);
    // Reads in 256 KiB chunks until the stream's size is used up; a failed read stops with an
    // error.
    for (qint64 left = gsf_input_size(input); left > 0;) {
        const qint64 n = std::min(left, CHUNK);
        if (!gsf_input_read(input, size_t(n), reinterpret_cast<guint8 *>(buffer.data()))) {
            *error = QStringLiteral("the attachment could not be read");
            return false;
        }
        // A refusing sink sets its own error and ends the stream.
        if (!sink(buffer.constData(), n, error))
            return false;
        left -= n;
    }
    return true;
}

} // namespace

MailRead read_msg_message(const QString &path, const QByteArray *bytes, const ReadOptions &options)
{
    MailRead read;
    OpenMsg msg;
    if (!open_msg(path, bytes, msg, &read.error))
        return read;
    GsfInfile *root = msg.root.get();
    Properties props(root, TOP_HEADER);
    const int codepage = codepage_of(props);
    props.set_codepage(codepage);

    // Only classes beginning with IPM.Note, in any letter case, are e-mails, e.g. IPM.Note.SMIME;
    // any other class leaves a note and no item, which read_message_files reports as the reason.
    const QString klass = props.string(PR_MESSAGE_CLASS);
    if (!klass.startsWith(QLatin1String("IPM.Note"), Qt::CaseInsensitive)) {
        read.notes << (klass.isEmpty() ? QStringLiteral("no message class: not an e-mail")
                                       : QStringLiteral("%1 is not an e-mail").arg(klass));
        return read;
    }

    MailItem item;
    item.path = path;
    item.format = MailFormat::Msg;
    item.subject = props.string(PR_SUBJECT);
    // The first non-empty of sender name, represented name, sender address and represented address
    // is used.
    for (quint16 id : {PR_SENDER_NAME, PR_SENT_REPRESENTING_NAME, PR_SENDER_EMAIL_ADDRESS,
                       PR_SENT_REPRESENTING_EMAIL_ADDRESS}) {
        item.sender = props.string(id);
        if (!item.sender.isEmpty())
            break;
    }
    // Delivery time comes before submit time, then today; both fallbacks are computed even when
    // not needed.
    item.date = filetime_date(props.integer(PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME))
                    .value_or(filetime_date(props.integer(PR_CLIENT_SUBMIT_TIME, PT_SYSTIME))
                                  .value_or(QDate::currentDate()));

    // The HTML is taken as binary up to HTML_SCAN_MAX_BYTES, else as a string property; the
    // Content-IDs it references exclude inline pictures.
    QByteArray html = props.binary(PR_HTML, HTML_SCAN_MAX_BYTES).value_or(QByteArray());
    if (html.isEmpty())
        html = props.string(PR_HTML).toUtf8();
    const QSet<QString> referenced = cid_references(html);

    for (const AttachmentStorage &found : attachment_storages(root)) {
        // Takes over the reference attachment_storages returned, so every storage is released,
        // skipped ones included.
        GRef<GsfInput> storage(found.storage);
        AttachmentInfo info =
            inspect(GSF_INFILE(storage.get()), found.number, codepage, referenced);
        if (!info.real)
            continue;
        // An embedded message's size is that of the exported .msg, so sizing builds the whole copy
        // in memory and then drops it.
        if (info.embedded && options.sizes) {
            GRef<GsfInput> inner(
                child(GSF_INFILE(storage.get()), substg_name(PR_ATTACH_DATA, 0x000D)));
            QByteArray copy;
            QString ignored;
            if (export_embedded(root, GSF_INFILE(inner.get()), &copy, &ignored))
                info.attachment.size = copy.size();
        }
        item.attachments.push_back(info.attachment);
    }
    read.items.push_back(item);
    return read;
}

namespace {

class OpenedMsg : public OpenedMessage {
public:
    bool stream(const MailAttachment &attachment, const ChunkSink &sink, QString *error) override
    {
        GsfInfile *root = msg.root.get();
        GsfInput *wanted = nullptr;
        // The matching storage is kept and every other reference is released at once.
        for (const AttachmentStorage &found : attachment_storages(root)) {
            if (!wanted && found.number == quint32(attachment.part))
                wanted = found.storage;
            else
                g_object_unref(found.storage);
        }
        GRef<GsfInput> storage(wanted);
        const AttachmentInfo info =
            storage ? inspect(GSF_INFILE(storage.get()), quint32(attachment.part), codepage,
                              QSet<QString>())
                    : AttachmentInfo();
        // A different name or an attachment that no longer counts means the file changed since it
        // was read.
        if (!info.real || info.attachment.name != attachment.name) {
            *error = changed_file_error();
            return false;
        }
        if (info.embedded) {
            GRef<GsfInput> inner(
                child(GSF_INFILE(storage.get()), substg_name(PR_ATTACH_DATA, 0x000D)));
            QByteArray copy;
            if (!export_embedded(root, GSF_INFILE(inner.get()), &copy, error))
                return false;
            // The exported copy reaches the sink as one chunk.
            return sink(copy.constData(), copy.size(), error);
        }
        GRef<GsfInput> data(child(GSF_INFILE(storage.get()), substg_name(PR_ATTACH_DATA, 0x0102)));
        return stream_input(data.get(), sink, error);
    }

    OpenMsg msg;
    // Matches codepage_of's fallback until open_msg_message sets it.
    int codepage = 1252;
};

} // namespace

std::unique_ptr<OpenedMessage> open_msg_message(const MailItem &item, QString *error)
{
    auto opened = std::make_unique<OpenedMsg>();
    if (!open_msg(item.path, item.data.get(), opened->msg, error))
        return nullptr;
    // The code page is read once on opening and reused for every attachment streamed.
    opened->codepage = codepage_of(Properties(opened->msg.root.get(), TOP_HEADER));
    return opened;
}

} // namespace corvane
