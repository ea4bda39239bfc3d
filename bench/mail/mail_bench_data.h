#pragma once
// Generated messages for the mail benchmarks, deterministic, under $CORVANE_BENCH_DIR
// (default /tmp/corvane-mail-bench): a .eml and a .msg each carrying one 50 MiB attachment,
// and two download folders of recent message files.

#include <QString>

namespace corvane::bench {

inline constexpr qint64 BIG_ATTACHMENT_BYTES = 50LL << 20;

QString mail_bench_dir();
QString big_eml();
QString big_msg();
QString downloads_dir();
QString downloads_sparse_dir();

// Writes whatever is missing; gives false with a message on failure.
bool generate_mail_data(QString *error);

// Resident memory now and the peak since the last reset, in KiB (Linux /proc).
qint64 rss_kib();
qint64 peak_rss_kib();
void reset_peak_rss();

} // namespace corvane::bench
