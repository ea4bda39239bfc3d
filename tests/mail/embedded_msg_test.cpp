// An Outlook message attached to another is saved as a .msg file of its own. No sample
// carries one, so the test wraps a real sample inside a new message the way Outlook stores
// it: the sample's storages under the attachment's "__substg1.0_3701000D", with the shorter
// header of an embedded message.
#include "common/test_env.h"
#include "mail/mail_reader.h"
#include "mail/mail_test_util.h"
#include "mail/msg_writer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Copies a storage; at the top, drops the named-property map and shortens the header.
void copy(GsfInfile *from, GsfOutfile *to, bool top)
{
    // Walks the storage's children by index; each storage is copied recursively and each stream
    // copied whole, and every child keeps its name in the target.
    for (int i = 0; i < gsf_infile_num_children(from); ++i) {
        const char *name = gsf_infile_name_by_index(from, i);
        GsfInput *in = gsf_infile_child_by_index(from, i);
        // libgsf reports a negative child count for a stream, so an empty storage still counts as
        // a storage here.
        const bool dir = gsf_infile_num_children(GSF_INFILE(in)) >= 0;
        // The top-level named-property map is left out because wrap_in_message copies it to the
        // outer message's root instead; deeper storages keep theirs.
        if (top && dir && g_str_equal(name, "__nameid_version1.0")) {
            g_object_unref(in);
            continue;
        }
        GsfOutput *out = gsf_outfile_new_child(to, name, dir);
        if (dir) {
            copy(GSF_INFILE(in), GSF_OUTFILE(out), false);
        } else {
            QByteArray bytes(gsf_input_size(in), '\0');
            gsf_input_read(in, size_t(bytes.size()), reinterpret_cast<guint8 *>(bytes.data()));
            // Only the top-level property stream changes: removing the 8 bytes at offset 24 turns
            // its 32-byte header into a 24-byte one, so its first property entry moves from offset
            // 32 to 24.
            if (top && g_str_equal(name, "__properties_version1.0"))
                bytes.remove(24, 8);
            gsf_output_write(out, size_t(bytes.size()),
                             reinterpret_cast<const guint8 *>(bytes.constData()));
        }
        // Each child is closed before its reference is dropped so its contents reach the parent
        // storage; the input child is released as well.
        gsf_output_close(out);
        g_object_unref(out);
        g_object_unref(in);
    }
}

// `file_name`: the attachment's own name, as some senders give an attached message.
QByteArray wrap_in_message(const QByteArray &inner_msg, const QString &file_name = {})
{
    gsf_init();
    // The memory input reads inner_msg's bytes in place (FALSE: it does not take them over), so
    // inner_msg must outlive `in`, which is released last.
    GsfInput *in = gsf_input_memory_new(reinterpret_cast<const guint8 *>(inner_msg.constData()),
                                        inner_msg.size(), FALSE);
    GsfInfile *inner = gsf_infile_msole_new(in, nullptr);
    GsfOutput *memory = gsf_output_memory_new();
    GsfOutfile *root = gsf_outfile_msole_new(memory);

    // The outer message's property stream is a bare 32-byte header with no entries.
    put_stream(root, "__properties_version1.0", QByteArray(32, '\0'));
    put_stream(root, "__substg1.0_001A001F", utf16("IPM.Note"));
    put_stream(root, "__substg1.0_0037001F", utf16("FW: forwarded as an attachment"));
    put_stream(root, "__substg1.0_0C1A001F", utf16("Forwarder"));
    GsfOutfile *attach =
        GSF_OUTFILE(gsf_outfile_new_child(root, "__attach_version1.0_#00000000", TRUE));
    // The attachment's property stream is an 8-byte header followed by one 16-byte entry from
    // property_entry.
    put_stream(attach, "__properties_version1.0",
               QByteArray(8, '\0') + property_entry(0x37050003, 5));
    put_stream(attach, "__substg1.0_3001001F", utf16("This is the subject"));
    // Without a file name the attachment has only its display name, equal to the inner sample's
    // subject; the second test checks how a given name becomes a file name.
    if (!file_name.isEmpty())
        put_stream(attach, "__substg1.0_3707001F", utf16(file_name));
    GsfOutfile *embedded = GSF_OUTFILE(gsf_outfile_new_child(attach, "__substg1.0_3701000D", TRUE));
    copy(inner, embedded, true);
    // Storages are closed innermost first: the embedded storage, then the attachment, and the root
    // only after the named-property map has been added.
    gsf_output_close(GSF_OUTPUT(embedded));
    g_object_unref(embedded);
    gsf_output_close(GSF_OUTPUT(attach));
    g_object_unref(attach);
    // The inner sample's named-property map becomes the outer root's, since the embedded copy left
    // it out.
    GsfInput *names = gsf_infile_child_by_name(inner, "__nameid_version1.0");
    GsfOutfile *names_out = GSF_OUTFILE(gsf_outfile_new_child(root, "__nameid_version1.0", TRUE));
    copy(GSF_INFILE(names), names_out, false);
    gsf_output_close(GSF_OUTPUT(names_out));
    g_object_unref(names_out);
    g_object_unref(names);
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    // The root is closed before its bytes are taken; QByteArray copies them, so the memory output
    // can be released right after.
    const QByteArray out(
        reinterpret_cast<const char *>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
        gsf_output_size(memory));
    g_object_unref(memory);
    g_object_unref(inner);
    g_object_unref(in);
    return out;
}

TEST(EmbeddedMessage, SavedAsAMessageFileOfItsOwn)
{
    const QByteArray original = read_file(mail_sample("EmailWithAttachments.msg"));
    const MailRead outer = read_mail_bytes(wrap_in_message(original));
    ASSERT_EQ(outer.items.size(), 1u) << outer.error.toStdString();
    const MailItem &item = outer.items[0];
    EXPECT_EQ(item.subject, "FW: forwarded as an attachment");
    EXPECT_EQ(item.sender, "Forwarder");
    ASSERT_EQ(item.attachments.size(), 1u);
    EXPECT_EQ(item.attachments[0].file_name, "This is the subject.msg");

    const QByteArray saved = streamed(item, item.attachments[0]);
    // The size reported when reading must equal the bytes actually streamed for the saved .msg.
    EXPECT_EQ(item.attachments[0].size, saved.size());
    const MailRead again = read_mail_bytes(saved);
    const MailRead direct = read_mail_bytes(original);
    ASSERT_EQ(again.items.size(), 1u) << again.error.toStdString();
    EXPECT_EQ(again.items[0].subject, "This is the subject");
    EXPECT_EQ(again.items[0].sender, "Kees");
    ASSERT_EQ(again.items[0].attachments.size(), 1u);
    // The inner attachment read from the saved file must equal, byte for byte, the same attachment
    // read from the unwrapped sample.
    EXPECT_EQ(streamed(again.items[0], again.items[0].attachments[0]),
              streamed(direct.items[0], direct.items[0].attachments[0]));

    // An independent reader opens the saved file too.
    if (!have_program("msgconvert"))
        GTEST_SKIP() << "msgconvert is needed (scripts/install-deps)";
    QTemporaryDir dir;
    write_file(dir.filePath("saved.msg"), saved);
    const auto peers = peer_extract(dir.filePath("saved.msg"));
    ASSERT_FALSE(peers.empty());
    EXPECT_EQ(peers[0].second, streamed(direct.items[0], direct.items[0].attachments[0]));
}

TEST(EmbeddedMessage, ANameWithoutTheExtensionGetsIt)
{
    const QByteArray original = read_file(mail_sample("EmailWithAttachments.msg"));
    struct Row {
        const char *given;
        const char *saved;
    };
    // Kept.MSG shows the extension check ignores case; Minutes v2.1 shows that a dot followed by
    // other text is not taken as the extension; a/b: c? keeps its last component and loses ':' and
    // '?'.
    const Row rows[] = {
        {"Msg Attachment Test", "Msg Attachment Test.msg"},
        {"Minutes v2.1", "Minutes v2.1.msg"},
        {"Kept.MSG", "Kept.MSG"},
        {"a/b: c?", "b c.msg"}, // cleaned as before, then given the extension
    };
    for (const Row &r : rows) {
        const MailRead outer = read_mail_bytes(wrap_in_message(original, r.given));
        ASSERT_EQ(outer.items.size(), 1u) << outer.error.toStdString();
        ASSERT_EQ(outer.items[0].attachments.size(), 1u);
        EXPECT_EQ(outer.items[0].attachments[0].file_name, r.saved) << r.given;
    }
}

} // namespace
