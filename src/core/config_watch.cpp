#include "core/config_watch.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "platform/dir_notifier.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <utility>

namespace corvane {

namespace {

enum class Read { Missing, Unreadable, Ours, Outside };

struct FileNow {
    Read read = Read::Missing;
    std::optional<Json> value;
};

// One of our files as it is now: whose text it is and what it holds. A file that does not
// parse (caught half-written by an editor that writes in place) is passed over until its
// next change. Ours only when written here from what was last seen, `seen`.
FileNow read_now(const QString &path,
                 const std::function<std::optional<Json>(const QByteArray &)> &parse,
                 const std::optional<Json> &seen, bool any_write_of_ours)
{
    FileNow now;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        now.read = QFileInfo::exists(path) ? Read::Unreadable : Read::Missing;
        return now;
    }
    const QByteArray text = file.readAll();
    now.value = parse(text);
    if (!now.value) {
        now.read = Read::Unreadable;
        return now;
    }
    const OwnText own = written_by_this_process(path, text, seen);
    now.read = own == OwnText::OursFromSeen || (any_write_of_ours && own != OwnText::Outside)
                   ? Read::Ours
                   : Read::Outside;
    return now;
}

std::optional<Json> recent_list(const QByteArray &text)
{
    const std::optional<Json> parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto it = parsed->find("recent");
    if (it == parsed->end())
        return Json::array();
    if (!it->is_array())
        return std::nullopt;
    return *it;
}

// What the pins list is drawn from: everything but the panel window's own state, which the
// panel saves as it is moved and needs no new list.
Json list_inputs(Json config)
{
    if (auto panel = config.find("panel"); panel != config.end() && panel->is_object())
        for (const char *key : {"geometry", "always_on_top", "sash_pos"})
            panel->erase(key);
    return config;
}

} // namespace

ConfigWatch::ConfigWatch(std::function<void()> history_changed, int debounce_ms)
    : history_changed_(std::move(history_changed)), timer_(std::make_unique<QTimer>())
{
    timer_->setSingleShot(true);
    timer_->setInterval(debounce_ms);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        try {
            check();
        } catch (const std::exception &e) {
            log(QStringLiteral("config watch error: ") + QString::fromUtf8(e.what()));
        }
    });
}

ConfigWatch::~ConfigWatch() = default;

bool ConfigWatch::start(QString *error)
{
    const FileNow config = read_now(CONFIG_FILE(), &config_from_text, std::nullopt, true);
    config_ = config.read == Read::Missing ? std::optional<Json>(DEFAULT_CONFIG) : config.value;
    const FileNow history = read_now(HISTORY_FILE(), &recent_list, std::nullopt, true);
    history_ = history.read == Read::Missing ? std::optional<Json>(Json::array()) : history.value;

    const QString config_name = QFileInfo(CONFIG_FILE()).fileName();
    const QString history_name = QFileInfo(HISTORY_FILE()).fileName();
    notifier_ = std::make_unique<DirectoryNotifier>(
        QFileInfo(CONFIG_FILE()).absolutePath(),
        [this, config_name, history_name](const QString &name, DirectoryNotifier::Event event) {
            // Ours are written by replacing them: the rename (or link) into place is the
            // change.
            if (event == DirectoryNotifier::Event::Overflow || name == config_name ||
                name == history_name)
                timer_->start(); // restarting it waits for the end of a burst
        });
    // The log and the search index beside them are written all the time, in small steps.
    notifier_->only_finished_writes();
    return notifier_->start(error);
}

void ConfigWatch::check()
{
    bool rebuild = false;
    bool outside = false;

    // Ours when made from what was seen last: acted on by whoever here wrote it. Someone
    // else's, or ours made from a file someone else had changed since: what changed since
    // the last look is acted on (a change of our own among it then perhaps twice).
    const FileNow config = read_now(CONFIG_FILE(), &config_from_text, config_, false);
    if (config.read == Read::Ours) {
        config_ = config.value;
    } else if (config.read == Read::Outside && config.value != config_) {
        outside = true;
        const std::optional<Json> before = std::exchange(config_, config.value);
        if (!before || quick_access_inputs(*before) != quick_access_inputs(*config_))
            rebuild = true;
        if (!before || list_inputs(*before) != list_inputs(*config_))
            notify_pins_listeners();
    }

    // Only the watcher here writes the history, from its own list, which is then the news.
    const FileNow history = read_now(HISTORY_FILE(), &recent_list, history_, true);
    if (history.read == Read::Ours) {
        history_ = history.value;
    } else if (history.read == Read::Outside && history.value != history_) {
        outside = true;
        history_ = history.value;
        rebuild = true;
        if (history_changed_)
            history_changed_();
    }

    if (outside)
        ++outside_changes_;
    if (rebuild)
        rebuild_quick_access_later(); // may wait on a share: never on this thread
}

} // namespace corvane
