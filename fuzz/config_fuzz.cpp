// config.json and history.json are edited by hand and by other processes: any bytes must
// load (the defaults when damaged), and what a load gives must survive a save: the saved file
// is ASCII, keeps the default members, and loads back to the same configuration.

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
    save_config(loaded);
    const QByteArray saved = file_bytes(CONFIG_FILE());
    FUZZ_CHECK("config_fuzz", is_ascii(saved) && !saved.endsWith('\n'));
    FUZZ_CHECK("config_fuzz", load_config() == loaded);

    fuzz::write_bytes(HISTORY_FILE(), data, size);
    const QStringList history = load_history();
    save_history(history);
    FUZZ_CHECK("config_fuzz", is_ascii(file_bytes(HISTORY_FILE())));
    FUZZ_CHECK("config_fuzz", load_history() == history);
    return 0;
}
