// Time the desktop registrations add to the tray's start-up: every step of
// apply_shell_integration in a temporary home that already holds a user's bookmarks,
// places, Thunar actions and mime-apps list. "Warm" is every start after the first, when
// nothing is left to change (the target: under 20 ms); "first" is a fresh home. The peer
// is the start-up's own next step, the rebuild of the quick-access folder with 10 pins and
// nothing to change.

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/locations.h"
#include "quickaccess/builder.h"
#include "tray/shell_integration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>

using namespace corvane;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// A home as a user of a few months leaves it.
struct Home {
    QTemporaryDir dir;
    QStringList pins;

    Home()
    {
        const QString home = dir.path() + "/home";
        qputenv("HOME", QFile::encodeName(home));
        qputenv("APPDATA", QFile::encodeName(dir.path() + "/appdata"));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        reload_locations();
        QDir().mkpath(APPDATA_DIR());
        QDir().mkpath(CLIPBOARD_DIR());
        QByteArray bookmarks;
        for (int i = 0; i < 12; ++i)
            bookmarks += "file://" + home.toUtf8() + "/Work/Job%20" + QByteArray::number(i) +
                         " Job " + QByteArray::number(i) + "\n";
        write(home + "/.config/gtk-3.0/bookmarks", bookmarks);
        QFile system_uca("/etc/xdg/Thunar/uca.xml");
        write(home + "/.config/Thunar/uca.xml", system_uca.open(QIODevice::ReadOnly)
                                                    ? system_uca.readAll()
                                                    : "<actions>\n</actions>\n");
        write(home + "/.config/mimeapps.list",
              "[Default Applications]\ntext/plain=org.gnome.gedit.desktop;\n"
              "application/pdf=org.gnome.Evince.desktop;\n\n[Added Associations]\n"
              "image/png=org.gnome.eog.desktop;\n");
        for (int i = 0; i < 10; ++i) {
            pins << dir.path() + QString("/data/Projects/%1 - Job/Drawings").arg(1000 + i);
            QDir().mkpath(pins.last());
        }
        set_corvane_executable(QStringLiteral("/usr/local/bin/corvane"));
    }

    // The mime database is rebuilt in the background after a first start.
    void settle() const
    {
        const QString cache = dir.path() + "/home/.local/share/mime/mime.cache";
        for (int i = 0; i < 600 && !QFileInfo::exists(cache); ++i)
            QThread::msleep(50);
        QThread::msleep(100);
    }
};

void BM_FirstStart(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto home = std::make_unique<Home>();
        state.ResumeTiming();
        apply_shell_integration();
        state.PauseTiming();
        home->settle();
        home.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstStart)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WarmStart(benchmark::State &state)
{
    Home home;
    apply_shell_integration();
    home.settle();
    for (auto _ : state)
        apply_shell_integration();
}
BENCHMARK(BM_WarmStart)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WarmRebuildPeer(benchmark::State &state)
{
    Home home;
    update_corvane_folder(QStringList(), home.pins, 10);
    for (auto _ : state)
        update_corvane_folder(QStringList(), home.pins, 10);
}
BENCHMARK(BM_WarmRebuildPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
