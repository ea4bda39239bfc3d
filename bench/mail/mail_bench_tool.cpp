// mail_bench_tool gen              writes the data (see mail_bench_data.h)
// mail_bench_tool save FILE OUTDIR reads FILE and saves its attachments into OUTDIR the way
//                                  the tool does; prints one JSON line: seconds, the peak
//                                  resident memory above the level before, the largest
//                                  attachment
#include "mail/attachment_save.h"
#include "mail/mail_reader.h"
#include "mail_bench_data.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace corvane;
using namespace corvane::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so args[0] is the command.
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("gen")) {
        QString error;
        if (!generate_mail_data(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // Prints the data directory so a caller can find the generated files.
        std::printf("%s\n", qPrintable(mail_bench_dir()));
        return 0;
    }
    // Usage errors exit with 2, failed generation or saving with 1.
    if (args.value(0) != QLatin1String("save") || args.size() != 3) {
        std::fprintf(stderr, "usage: mail_bench_tool gen | save FILE OUTDIR\n");
        return 2;
    }
    // The baseline is read before the peak is reset, and the printed peak_kib is the peak minus
    // this baseline.
    const qint64 before = rss_kib();
    reset_peak_rss();
    QElapsedTimer timer;
    // The timer covers reading and parsing the file as well as saving.
    timer.start();
    FileMailSource source({args[1]}, QString());
    QStringList problems;
    const std::vector<MailItem> items = source.selected_items(&problems);
    qint64 largest = 0;
    int saved = 0;
    for (const MailItem &item : items) {
        for (const MailAttachment &a : item.attachments)
            largest = std::max(largest, a.size.value_or(0));
        SavedAttachments memory;
        const SaveOutcome outcome =
            save_attachments(source, item, item.attachments, args[2], memory);
        if (!outcome.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(outcome.error));
            return 1;
        }
        // Files written are summed over every item read from the file.
        saved += int(outcome.written.size());
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("{\"seconds\": %.4f, \"peak_kib\": %lld, \"baseline_kib\": %lld, "
                "\"largest_kib\": %lld, \"saved\": %d}\n",
                seconds, peak_rss_kib() - before, before, largest / 1024, saved);
    return 0;
}
