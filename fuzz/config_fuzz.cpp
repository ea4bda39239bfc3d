// config.json and history.json are edited by hand and by other processes: any bytes must
// load (the defaults when damaged), and what a load gives must survive a save: the saved file
// is ASCII, keeps the default members, and loads back to the same configuration. A file the
// save moved aside as damaged holds exactly the bytes that were there.

#include "core/config.h"
#include "fuzz_support.h"
#include "quickaccess/history.h"

#include <cstddef>
#include <cstdint>

using namespace corvane;

namespace {

bool is_ascii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The copies a save kept of a damaged `name`: at most one, holding `input`; removed, so the
// next run starts clean.
void check_kept(const QString &name, const QByteArray &input)
{
    QDir dir(fuzz::private_appdata());
    const QStringList kept = dir.entryList({name + QStringLiteral(".damaged-*")}, QDir::Files);
    FUZZ_CHECK("config_fuzz", kept.size() <= 1);
    for (const QString &k : kept) {
        FUZZ_CHECK("config_fuzz", file_bytes(dir.filePath(k)) == input);
        dir.remove(k);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::private_appdata();

    fuzz::write_bytes(CONFIG_FILE(), data, size);
    const Json loaded = load_config();
    FUZZ_CHECK("config_fuzz", loaded.is_object() && loaded.contains("panel"));
    const Json &panel = loaded.at("panel");
    FUZZ_CHECK("config_fuzz", panel.is_object());
    for (const auto &[key, value] : DEFAULT_CONFIG.items())
        FUZZ_CHECK("config_fuzz", loaded.contains(key));
    for (const auto &[key, value] : DEFAULT_CONFIG["panel"].items())
        FUZZ_CHECK("config_fuzz", panel.contains(key));
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    save_config(loaded);
    check_kept(QStringLiteral("config.json"), input);
    const QByteArray saved = file_bytes(CONFIG_FILE());
    FUZZ_CHECK("config_fuzz", is_ascii(saved) && !saved.endsWith('\n'));
    FUZZ_CHECK("config_fuzz", load_config() == loaded);

    fuzz::write_bytes(HISTORY_FILE(), data, size);
    const QStringList history = load_history();
    save_history(history);
    check_kept(QStringLiteral("history.json"), input);
    FUZZ_CHECK("config_fuzz", is_ascii(file_bytes(HISTORY_FILE())));
    FUZZ_CHECK("config_fuzz", load_history() == history);
    return 0;
}
