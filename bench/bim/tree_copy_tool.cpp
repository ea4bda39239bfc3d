// The New Project copy on its own, for timing against cp -a:
//   tree_copy_tool SOURCE DEST [--no-sync]
// Prints the milliseconds the copy took; exit code 0 when it was made.

#include "bim/tree_copy.h"

#include <QElapsedTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tree_copy_tool SOURCE DEST [--no-sync]\n");
        return 2;
    }
    corvane::TreeCopyOptions options;
    options.sync = !(argc > 3 && std::strcmp(argv[3], "--no-sync") == 0);
    QElapsedTimer t;
    t.start();
    const corvane::TreeCopyResult r = corvane::copy_tree_no_replace(
        QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), nullptr, options);
    const double ms = t.nsecsElapsed() / 1e6;
    if (!r.ok()) {
        std::fprintf(stderr, "copy failed: %s\n", r.error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%.2f\n", ms);
    return 0;
}
