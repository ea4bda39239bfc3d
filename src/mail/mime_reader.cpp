// MIME messages and mboxes through GMime. The parser keeps part contents as ranges of the
// file (persistent stream), so only headers live in memory; attachments are decoded from the
// file into the sink chunk by chunk.
#include "core/name_clean.h"
#include "mail/g_ref.h"
#include "mail/mail_formats.h"

#include <gmime/gmime.h>

#include <mutex>
#include <unistd.h>

namespace corvane {

namespace {

void init_gmime()
{
    // g_mime_init runs once per process however many threads read messages; open_parser calls this
    // before every parse.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// A write-only GMime stream that hands every chunk to a ChunkSink.
struct CorvaneSinkStream {
    // The GMimeStream instance comes first so that the object can be cast to and from GMimeStream.
    GMimeStream parent;
    const ChunkSink *sink;
    QString *error;
    // Set once the sink refuses a chunk; write_leaf checks it after decoding.
    bool failed;
};
struct CorvaneSinkStreamClass {
    GMimeStreamClass parent_class;
};

// Registers the GType and expects the class_init and init functions defined below under these
// names.
G_DEFINE_TYPE(CorvaneSinkStream, corvane_sink_stream, GMIME_TYPE_STREAM)

ssize_t sink_write(GMimeStream *stream, const char *buf, size_t len)
{
    auto *s = reinterpret_cast<CorvaneSinkStream *>(stream);
    // After one refusal no further chunk reaches the sink, even if GMime keeps writing.
    if (s->failed)
        return -1;
    // The sink's own error text goes to the QString given to new_sink_stream; returning -1 makes
    // GMime see a failed write.
    if (!(*s->sink)(buf, qint64(len), s->error)) {
        s->failed = true;
        return -1;
    }
    // Counts the bytes passed on, so tell reports how much reached the sink.
    stream->position += gint64(len);
    return ssize_t(len);
}
// The stream only takes writes: reading, seeking, length and substreams are refused, and eos is
// always true.
ssize_t sink_read(GMimeStream *, char *, size_t) { return -1; }
int sink_flush(GMimeStream *) { return 0; }
int sink_close(GMimeStream *) { return 0; }
gboolean sink_eos(GMimeStream *) { return TRUE; }
int sink_reset(GMimeStream *) { return 0; }
gint64 sink_seek(GMimeStream *, gint64, GMimeSeekWhence) { return -1; }
gint64 sink_tell(GMimeStream *stream) { return stream->position; }
gint64 sink_length(GMimeStream *) { return -1; }
GMimeStream *sink_substream(GMimeStream *, gint64, gint64) { return nullptr; }

void corvane_sink_stream_class_init(CorvaneSinkStreamClass *klass)
{
    // Every virtual of the stream class is replaced, so no behaviour of the base stream is
    // reachable.
    GMimeStreamClass *c = GMIME_STREAM_CLASS(klass);
    c->read = sink_read;
    c->write = sink_write;
    c->flush = sink_flush;
    c->close = sink_close;
    c->eos = sink_eos;
    c->reset = sink_reset;
    c->seek = sink_seek;
    c->tell = sink_tell;
    c->length = sink_length;
    c->substream = sink_substream;
}
void corvane_sink_stream_init(CorvaneSinkStream *s)
{
    s->sink = nullptr;
    s->error = nullptr;
    s->failed = false;
}

GMimeStream *new_sink_stream(const ChunkSink *sink, QString *error)
{
    auto *s =
        static_cast<CorvaneSinkStream *>(g_object_new(corvane_sink_stream_get_type(), nullptr));
    // Bounds 0 and -1: the stream starts at position 0 and has no end.
    g_mime_stream_construct(GMIME_STREAM(s), 0, -1);
    s->sink = sink;
    s->error = error;
    return GMIME_STREAM(s);
}

// Null becomes an empty string; anything else is decoded as UTF-8 and trimmed.
QString text(const char *s) { return s ? QString::fromUtf8(s).trimmed() : QString(); }

// The leaves of the MIME tree in order: parts and attached messages. A signed body counts
// without its signature; an encrypted one has nothing we can read.
void collect_leaves(GMimeObject *object, std::vector<GMimeObject *> &out, int depth = 0)
{
    // The depth cap of 64 stops a message nested without end from exhausting the stack.
    if (!object || depth > 64)
        return;
    if (GMIME_IS_MULTIPART_ENCRYPTED(object))
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        // Of a multipart/signed only the first part, the signed content, is walked; the signature
        // part is left out.
        const int count = GMIME_IS_MULTIPART_SIGNED(object)
                              ? std::min(1, g_mime_multipart_get_count(multipart))
                              : g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            collect_leaves(g_mime_multipart_get_part(multipart, i), out, depth + 1);
        return;
    }
    // Only parts and attached messages are kept, so a leaf's index counts these alone.
    if (GMIME_IS_PART(object) || GMIME_IS_MESSAGE_PART(object))
        out.push_back(object);
}

QString mime_type(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    // Without a content type the part is treated as application/octet-stream.
    if (!type)
        return QStringLiteral("application/octet-stream");
    return QStringLiteral("%1/%2")
        .arg(text(g_mime_content_type_get_media_type(type)),
             text(g_mime_content_type_get_media_subtype(type)))
        .toLower();
}

QString disposition(GMimeObject *object)
{
    GMimeContentDisposition *d = g_mime_object_get_content_disposition(object);
    return d ? text(g_mime_content_disposition_get_disposition(d)).toLower() : QString();
}

// Decodes a part's content into `stream`; false when the content could not be read or the
// sink stopped. What g_mime_data_wrapper_write_to_stream does, but reading the file in large
// chunks: its 4 KiB reads through the part's window of the file took as long as decoding.
bool decode_part(GMimePart *part, GMimeStream *stream)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    // A part without a content stream counts as empty and decodes successfully to nothing.
    GMimeStream *raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!raw)
        return true; // an empty part
    // The filter stream sits in front of `stream`: raw bytes written to it come out decoded; other
    // encodings such as 7bit, 8bit or binary pass through unchanged.
    GRef<GMimeStream> filtered(g_mime_stream_filter_new(stream));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    switch (encoding) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE: {
        GMimeFilter *decoder = g_mime_filter_basic_new(encoding, FALSE);
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder);
        g_object_unref(decoder);
        break;
    }
    default:
        break;
    }
    // The raw stream is the part's window of the file; it is rewound before and after so that each
    // decode of the part starts at its beginning.
    if (g_mime_stream_reset(raw) != 0)
        return false;
    // 256 << 10 is 262144 bytes per read.
    static constexpr size_t CHUNK = 256 << 10;
    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    bool ok = true;
    while (ok && !g_mime_stream_eos(raw)) {
        const ssize_t n = g_mime_stream_read(raw, buffer.get(), CHUNK);
        // A short write means the filter or the sink refused the data; a read of zero ends the
        // loop even if eos is not reported yet.
        ok =
            n >= 0 && (n == 0 || g_mime_stream_write(filtered.get(), buffer.get(), size_t(n)) == n);
        if (n == 0)
            break;
    }
    // Flushing passes on what the decoder still holds back at the end of the content.
    ok = ok && g_mime_stream_flush(filtered.get()) == 0;
    g_mime_stream_reset(raw);
    return ok;
}

bool write_leaf(GMimeObject *leaf, const ChunkSink &sink, QString *error)
{
    QString sink_error;
    // The sink stream keeps the address of `sink`, so `sink` must stay alive until `stream` is
    // released when this function returns.
    GRef<GMimeStream> stream(new_sink_stream(&sink, &sink_error));
    bool ok = false;
    if (GMIME_IS_MESSAGE_PART(leaf)) {
        GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(leaf));
        // An attached message is written as a whole serialized message, headers included; a
        // message part holding no message counts as written with nothing.
        ok = !message ||
             g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, stream.get()) >= 0;
        ok = ok && g_mime_stream_flush(stream.get()) == 0;
    } else if (GMIME_IS_PART(leaf)) {
        ok = decode_part(GMIME_PART(leaf), stream.get());
    }
    // A refusing sink can leave GMime's return values looking fine, so the stream's own failed
    // flag decides as well.
    ok = ok && !reinterpret_cast<CorvaneSinkStream *>(stream.get())->failed;
    if (!ok)
        *error = sink_error.isEmpty() ? QStringLiteral("the attachment could not be decoded")
                                      : sink_error;
    return ok;
}

QSet<QString> html_references(const std::vector<GMimeObject *> &leaves)
{
    QSet<QString> refs;
    for (GMimeObject *leaf : leaves) {
        if (!GMIME_IS_PART(leaf) || mime_type(leaf) != QLatin1String("text/html") ||
            disposition(leaf) == QLatin1String("attachment"))
            continue;
        QByteArray html;
        // Stops collecting past HTML_SCAN_MAX_BYTES; write_leaf then fails, but the HTML gathered
        // up to that point is still scanned.
        const ChunkSink collect = [&html](const char *data, qint64 size, QString *) {
            if (html.size() + size > HTML_SCAN_MAX_BYTES)
                return false;
            html.append(data, size);
            return true;
        };
        QString ignored;
        // The outcome is ignored: a partial or undecodable HTML body only yields fewer references.
        write_leaf(leaf, collect, &ignored);
        refs.unite(cid_references(html));
    }
    return refs;
}

bool is_real_attachment(GMimeObject *leaf, const QSet<QString> &referenced)
{
    // The order of the tests matters: an inline disposition excludes first, then a Content-ID used
    // by the HTML, and only then does an attachment disposition or an attached message include.
    const QString how = disposition(leaf);
    if (how == QLatin1String("inline"))
        return false;
    // The Content-ID is lowercased before it is looked up in `referenced`.
    const QString cid = text(g_mime_object_get_content_id(leaf)).toLower();
    if (!cid.isEmpty() && referenced.contains(cid))
        return false;
    // Message parts return here, so every leaf past this point is a GMimePart and the cast in the
    // next test holds.
    if (how == QLatin1String("attachment") || GMIME_IS_MESSAGE_PART(leaf))
        return true;
    // Without a disposition: a named part is an attachment of an older mailer; an unnamed
    // one is a body, unless it is no text at all.
    if (g_mime_part_get_filename(GMIME_PART(leaf)))
        return true;
    // For example, an unnamed image/png without disposition is an attachment, an unnamed
    // text/plain is a body, and a detached PGP or S/MIME signature is neither.
    const QString type = mime_type(leaf);
    return !type.startsWith(QLatin1String("text/")) &&
           type != QLatin1String("application/pgp-signature") &&
           type != QLatin1String("application/pkcs7-signature") &&
           type != QLatin1String("application/x-pkcs7-signature");
}

QString given_name(GMimeObject *leaf)
{
    if (GMIME_IS_PART(leaf))
        return text(g_mime_part_get_filename(GMIME_PART(leaf)));
    // A leaf that is no GMimePart (an attached message) has no part filename, so the disposition
    // filename is tried, then the content-type name.
    const char *name = g_mime_object_get_content_disposition_parameter(leaf, "filename");
    if (!name)
        name = g_mime_object_get_content_type_parameter(leaf, "name");
    return text(name);
}

QString fallback_name(GMimeObject *leaf)
{
    if (GMIME_IS_MESSAGE_PART(leaf)) {
        GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(leaf));
        const QString subject = message ? text(g_mime_message_get_subject(message)) : QString();
        // An attached message is named after its subject, cut by cut_utf8 to 120, with .eml; an
        // empty or unusable result becomes attachment.eml.
        return clean_file_name_or(cut_utf8(subject, 120) + QStringLiteral(".eml"),
                                  QStringLiteral("attachment.eml"));
    }
    return unnamed_attachment(mime_type(leaf));
}

QString sender_of(GMimeMessage *message)
{
    // From is tried before Sender; of a list's first address a display name wins over the mailbox
    // address, and an address with neither sends the loop on to the next list.
    for (InternetAddressList *list :
         {g_mime_message_get_from(message), g_mime_message_get_sender(message)}) {
        if (!list || internet_address_list_length(list) == 0)
            continue;
        InternetAddress *address = internet_address_list_get_address(list, 0);
        const QString name = text(internet_address_get_name(address));
        if (!name.isEmpty())
            return name;
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            return text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
    return QString();
}

std::optional<QDate> parse_date(const QByteArray &value)
{
    GDateTime *moment = g_mime_utils_header_decode_date(value.constData());
    if (!moment)
        return std::nullopt;
    const qint64 secs = g_date_time_to_unix(moment);
    g_date_time_unref(moment);
    // GMime answers an unreadable date with the epoch.
    if (secs <= 0)
        return std::nullopt;
    return local_date(secs);
}

// The first Received header (the last hop, when the message arrived), else Date, else today.
QDate date_of(GMimeMessage *message, const QString &path, QStringList &notes)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    if (GMimeHeader *received = g_mime_header_list_get_header(headers, "Received")) {
        // Folded header lines are joined into one line before the date is looked for.
        QByteArray value = g_mime_header_get_raw_value(received);
        value.replace('\r', ' ').replace('\n', ' ');
        // The date follows the last semicolon, as in "from a by b; <date>"; with no semicolon
        // lastIndexOf gives -1 and the whole value is tried.
        const qsizetype semicolon = value.lastIndexOf(';');
        if (const auto date = parse_date(value.mid(semicolon + 1).trimmed()))
            return *date;
        // A Received header without a readable date is noted, and Date is tried next.
        notes << QStringLiteral("_email_date Received failed: %1: no date in \"%2\"")
                     .arg(path, QString::fromUtf8(value.trimmed().left(200)));
    }
    if (const char *raw = g_mime_object_get_header(GMIME_OBJECT(message), "Date")) {
        if (const auto date = parse_date(QByteArray(raw).trimmed()))
            return *date;
        notes << QStringLiteral("_email_date Date failed: %1: unreadable date \"%2\"")
                     .arg(path, QString::fromUtf8(raw).left(200));
    }
    // With neither header readable the item is dated today.
    return QDate::currentDate();
}

struct Parser {
    // Members are destroyed in reverse order, so the parser goes before the stream it reads.
    GRef<GMimeStream> stream;
    GRef<GMimeParser> parser;
};

bool open_parser(const QString &path, const QByteArray *bytes, bool mbox, Parser &out,
                 QString *error)
{
    init_gmime();
    GMimeStream *stream = nullptr;
    if (bytes) {
        stream = g_mime_stream_mem_new_with_buffer(bytes->constData(), size_t(bytes->size()));
    } else {
        // On failure the reason given by open_regular_file is left in `error`.
        const int fd = open_regular_file(path, error);
        if (fd < 0)
            return false;
        stream = g_mime_stream_fs_new(fd);
    }
    out.stream.reset(stream);
    out.parser.reset(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_format(out.parser.get(), mbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
    // With a persistent stream GMime keeps part contents as ranges of the source stream instead of
    // copying them, so the stream must live as long as the parsed message.
    g_mime_parser_set_persist_stream(out.parser.get(), TRUE);
    return true;
}

MailItem describe(GMimeMessage *message, const QString &path, bool mbox, int index,
                  const ReadOptions &options, QStringList &notes)
{
    MailItem item;
    item.path = path;
    item.format = mbox ? MailFormat::Mbox : MailFormat::Mime;
    item.index = index;
    item.subject = text(g_mime_message_get_subject(message));
    item.sender = sender_of(message);
    item.date = date_of(message, path, notes);

    std::vector<GMimeObject *> leaves;
    collect_leaves(g_mime_message_get_mime_part(message), leaves);
    // References are gathered before any leaf is judged, since a picture may come before the HTML
    // that uses it.
    const QSet<QString> referenced = html_references(leaves);
    for (int i = 0; i < int(leaves.size()); ++i) {
        GMimeObject *leaf = leaves[size_t(i)];
        if (!is_real_attachment(leaf, referenced))
            continue;
        MailAttachment attachment;
        // The index counts all leaves, not only real attachments, so OpenedMime finds the same
        // leaf again in collect_leaves order.
        attachment.part = i;
        attachment.name = given_name(leaf);
        attachment.file_name = with_message_extension(
            attachment_file_name(attachment.name, fallback_name(leaf)),
            GMIME_IS_MESSAGE_PART(leaf) ? QStringLiteral(".eml")
                                        : message_extension_of_type(mime_type(leaf)));
        // Sizes cost a full decode of each attachment through a counting sink; a failed decode
        // leaves the size MailAttachment starts with.
        if (options.sizes) {
            qint64 size = 0;
            const ChunkSink count = [&size](const char *, qint64 n, QString *) {
                size += n;
                return true;
            };
            QString ignored;
            if (write_leaf(leaf, count, &ignored))
                attachment.size = size;
        }
        item.attachments.push_back(attachment);
    }
    return item;
}

} // namespace

MailRead read_mime_messages(const QString &path, const QByteArray *bytes, bool mbox,
                            const ReadOptions &options)
{
    MailRead read;
    Parser parser;
    // A failed open leaves read.error set and no items.
    if (!open_parser(path, bytes, mbox, parser, &read.error))
        return read;
    for (int index = 0; !g_mime_parser_eos(parser.parser.get()); ++index) {
        GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.parser.get(), nullptr));
        if (!message) {
            // Only a failure on the first message marks the file unreadable; a failure later in an
            // mbox ends the list and keeps the e-mails read before it.
            if (index == 0)
                read.error = mbox ? QStringLiteral("not an mbox file")
                                  : QStringLiteral("not an e-mail message");
            break;
        }
        // With only_index set, earlier messages are parsed but not described; for example
        // only_index 2 parses messages 0 and 1 and describes only 2.
        if (!options.only_index || *options.only_index == index)
            read.items.push_back(describe(message.get(), path, mbox, index, options, read.notes));
        // A MIME file holds one message; an mbox read for one index stops right after that index.
        if (!mbox || (options.only_index && index >= *options.only_index))
            break;
    }
    return read;
}

namespace {

class OpenedMime : public OpenedMessage {
public:
    bool stream(const MailAttachment &attachment, const ChunkSink &sink, QString *error) override
    {
        // The request is checked against the file as it is now: no message, an index outside the
        // leaves, or a different given name means the file changed.
        if (!message || attachment.part < 0 || attachment.part >= int(leaves.size()) ||
            given_name(leaves[size_t(attachment.part)]) != attachment.name) {
            *error = changed_file_error();
            return false;
        }
        return write_leaf(leaves[size_t(attachment.part)], sink, error);
    }

    Parser parser;
    GRef<GMimeMessage> message;
    // Raw pointers into `message`, valid only while `message` is held.
    std::vector<GMimeObject *> leaves; // owned by the message
};

} // namespace

std::unique_ptr<OpenedMessage> open_mime_message(const MailItem &item, QString *error)
{
    auto opened = std::make_unique<OpenedMime>();
    // When item.data is set, the message is read from those bytes instead of the path.
    if (!open_parser(item.path, item.data.get(), item.format == MailFormat::Mbox, opened->parser,
                     error))
        return nullptr;
    // Messages before item.index are parsed and released at once; the loop ends early at the end
    // of the file or at an unreadable message.
    for (int index = 0; index <= item.index && !g_mime_parser_eos(opened->parser.parser.get());
         ++index) {
        GMimeMessage *message =
            g_mime_parser_construct_message(opened->parser.parser.get(), nullptr);
        if (!message)
            break;
        if (index < item.index) {
            g_object_unref(message);
            continue;
        }
        opened->message.reset(message);
        collect_leaves(g_mime_message_get_mime_part(message), opened->leaves);
    }
    return opened; // without its message when the file changed: each stream says so
}

} // namespace corvane
