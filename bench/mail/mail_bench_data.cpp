/*
 * Generates deterministic inputs for the mail benchmarks under a directory taken from
 * CORVANE_BENCH_DIR: a .eml and an OLE compound .msg each carrying the same large block of
 * xorshift noise, and two folders of small .eml messages whose modification times fix their order
 * by age. Files that already exist are left alone, so repeat runs reuse them. noise supplies the
 * bytes, eml and base64_lines build the MIME text, and write and write_msg put it on disk.
 * Resident and peak memory are read from /proc/self/status, and the peak is reset through
 * /proc/self/clear_refs.
 */
#include "mail_bench_data.h"

#include "mail/msg_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <utime.h>

namespace corvane::bench {

namespace {

// Incompressible, repeatable bytes (xorshift64).
QByteArray noise(qint64 size, quint64 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // For seed 0 the start is 1; xorshift never leaves a zero state, so the added 1 keeps that
    // seed from producing only zeros.
    quint64 x = seed * 0x9E3779B97F4A7C15ULL + 1;
    // Only whole 8-byte words are written; every size requested here is a multiple of 1 KiB and so
    // of 8.
    for (qint64 i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        qToLittleEndian(x, bytes.data() + i);
    }
    return bytes;
}

QByteArray base64_lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    // Room for a CRLF per 76-character line: 152 encoded characters reserve 152 + 4 + 2 = 158 for
    // an actual 156.
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

QByteArray eml(int n, const QList<QPair<QString, QByteArray>> &attachments)
{
    // The minute is n modulo 60 padded to two digits, so message 125 gets 10:05. The boundary
    // holds '-', which base64 never emits, so no encoded line can end a part.
    QByteArray out = QStringLiteral("From: Colleague %1 <c%1@example.com>\r\n"
                                    "Subject: Drawings for package %1\r\n"
                                    "Date: Mon, 3 Mar 2025 10:%2:00 +0000\r\n"
                                    "MIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"=-b-=\"\r\n\r\n"
                                    "--=-b-=\r\nContent-Type: text/plain\r\n\r\n"
                                    "Please find the drawings attached.\r\n")
                         .arg(n)
                         .arg(n % 60, 2, 10, QLatin1Char('0'))
                         .toUtf8();
    for (const auto &a : attachments)
        out += "--=-b-=\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"" +
               a.first.toUtf8() + "\"\r\n\r\n" + base64_lines(a.second);
    out += "--=-b-=--\r\n";
    return out;
}

bool write(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        *error = path + ": " + f.errorString();
        return false;
    }
    return true;
}

bool write_msg(const QString &path, const QByteArray &attachment, QString *error)
{
    gsf_init();
    GError *err = nullptr;
    GsfOutput *sink = gsf_output_stdio_new(QFile::encodeName(path).constData(), &err);
    if (!sink) {
        *error = path + ": " + QString::fromUtf8(err ? err->message : "cannot write");
        g_clear_error(&err);
        return false;
    }
    GsfOutfile *root = gsf_outfile_msole_new(sink);
    test::put_stream(root, "__properties_version1.0", QByteArray(32, '\0'));
    test::put_stream(root, "__substg1.0_001A001F", test::utf16(QStringLiteral("IPM.Note")));
    test::put_stream(root, "__substg1.0_0037001F", test::utf16(QStringLiteral("Survey scans")));
    test::put_stream(root, "__substg1.0_0C1A001F", test::utf16(QStringLiteral("Surveyor")));
    // The last argument makes the child a storage rather than a stream, so it can hold the
    // attachment's own property streams.
    GsfOutfile *attach =
        GSF_OUTFILE(gsf_outfile_new_child(root, "__attach_version1.0_#00000000", TRUE));
    test::put_stream(attach, "__properties_version1.0",
                     QByteArray(8, '\0') + test::property_entry(0x37050003, 1)); // by value
    test::put_stream(attach, "__substg1.0_3707001F", test::utf16(QStringLiteral("scan.las")));
    test::put_stream(attach, "__substg1.0_37010102", attachment);
    gsf_output_close(GSF_OUTPUT(attach));
    g_object_unref(attach);
    gsf_output_close(GSF_OUTPUT(root)); // closes the sink too
    g_object_unref(root);
    g_object_unref(sink);
    return true;
}

qint64 status_kib(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

QString mail_bench_dir()
{
    const QString env = qEnvironmentVariable("CORVANE_BENCH_DIR");
    return env.isEmpty() ? QStringLiteral("/tmp/corvane-mail-bench") : env;
}
QString big_eml() { return mail_bench_dir() + QStringLiteral("/big.eml"); }
QString big_msg() { return mail_bench_dir() + QStringLiteral("/big.msg"); }
QString downloads_dir() { return mail_bench_dir() + QStringLiteral("/Downloads"); }
QString downloads_sparse_dir() { return mail_bench_dir() + QStringLiteral("/Downloads-sparse"); }

bool generate_mail_data(QString *error)
{
    QDir().mkpath(downloads_dir());
    QDir().mkpath(downloads_sparse_dir());
    // The noise is built once, with seed 1, and shared by both files, so the .eml and the .msg
    // carry the same bytes.
    const QByteArray big = noise(BIG_ATTACHMENT_BYTES, 1);
    if (!QFileInfo::exists(big_eml()) &&
        !write(big_eml(), eml(0, {{QStringLiteral("scan.las"), big}}), error))
        return false;
    if (!QFileInfo::exists(big_msg()) && !write_msg(big_msg(), big, error))
        return false;
    // Downloads: 100 files, two in three carrying one to three attachments of 20 to 400
    // KiB, so ten are found among the newest fifteen. Downloads-sparse: 80 files of which
    // only the two oldest carry attachments, so all 80 are read.
    for (int n = 0; n < 180; ++n) {
        // n from 0 to 99 goes to Downloads and from 100 to 179 to Downloads-sparse, 80 files.
        const bool sparse = n >= 100;
        const QString path = QStringLiteral("%1/message-%2.eml")
                                 .arg(sparse ? downloads_sparse_dir() : downloads_dir())
                                 .arg(n, 3, 10, QLatin1Char('0'));
        if (QFileInfo::exists(path))
            continue;
        QList<QPair<QString, QByteArray>> attachments;
        // A message gets 1 + n % 3 attachments of (20 + (n*37 + a*91) % 380) KiB, 20 to 399 KiB: n
        // = 1 gives two, the first 57 KiB; sparse n = 100 and 101 give two and three.
        if (sparse ? n < 102 : n % 3 != 0)
            for (int a = 0; a < 1 + n % 3; ++a)
                attachments.append(
                    {QStringLiteral("sheet-%1.pdf").arg(a),
                     noise((20 + (n * 37 + a * 91) % 380) << 10, quint64(n * 10 + a))});
        if (!write(path, eml(n, attachments), error))
            return false;
        // Modification time steps one minute per n % 100 from a fixed start, so message-099 is the
        // newest in Downloads and, in the sparse folder, the attachment-bearing 100 and 101 are
        // the oldest.
        const qint64 when =
            QDateTime(QDate(2025, 3, 1), QTime(8, 0)).toSecsSinceEpoch() + (n % 100) * 60;
        const struct utimbuf times = {time_t(when), time_t(when)};
        ::utime(QFile::encodeName(path).constData(), &times);
    }
    return true;
}

qint64 rss_kib() { return status_kib("VmRSS:"); }
qint64 peak_rss_kib() { return status_kib("VmHWM:"); }

void reset_peak_rss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs resets the kernel's peak resident size, so a later VmHWM reads the
    // peak from this point on.
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace corvane::bench
