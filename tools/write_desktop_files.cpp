// Writes the desktop entries and the MIME package that `cmake --install` puts under
// <prefix>/share, with the Exec lines naming the installed executable:
//   write_desktop_files <share-folder> <installed-executable>
// They are the same texts the tray writes per user (src/tray/desktop_files.h).

#include "tray/desktop_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_desktop_files <share-folder> <installed-executable>\n");
        return 2;
    }
    using namespace corvane;
    const QString share = QString::fromLocal8Bit(argv[1]);
    const QString exe = QString::fromLocal8Bit(argv[2]);
    const bool ok = write(share + "/applications/" + LAUNCHER_ID, launcher_entry(exe)) &&
                    write(share + "/applications/" + LNK_HANDLER_ID, lnk_handler_entry(exe)) &&
                    write(share + "/mime/packages/" + MIME_PACKAGE_NAME, mime_package());
    if (!ok)
        std::fprintf(stderr, "write_desktop_files: cannot write under %s\n", argv[1]);
    return ok ? 0 : 1;
}
