#include "quickaccess/watcher.h"

#include "core/config.h"
#include "core/locations.h"
#include "core/pins.h"
#include "platform/dir_notifier.h"
#include "quickaccess/builder.h"
#include "quickaccess/history.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace corvane {

RecentFolderHandler::RecentFolderHandler(std::function<void()> callback, int debounce_ms)
    : callback_(std::move(callback)), timer_(std::make_unique<QTimer>())
{
    timer_->setSingleShot(true);
    timer_->setInterval(debounce_ms);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        // A failure inside a debounced run ends only that run.
        try {
            callback_();
        } catch (...) {
        }
    });
}

RecentFolderHandler::~RecentFolderHandler() = default;

void RecentFolderHandler::on_modified() { _trigger(); }
void RecentFolderHandler::on_created() { _trigger(); }
void RecentFolderHandler::on_moved() { _trigger(); }

void RecentFolderHandler::_trigger()
{
    timer_->start(); // restarting cancels the pending run
}

Watcher::Watcher(WatcherOptions options) : options_(std::move(options)) {}

Watcher::~Watcher() = default;

bool Watcher::learn()
{
    // Someone else wrote history.json (a hand edit, a restored copy): start from what it
    // holds now, or the next folder learned would write the old list back over it.
    if (history_outside_.exchange(false))
        history_ = load_history();
    const Json config = load_config();
    const int max_shortcuts = config_int(config, "max_shortcuts", 10);
    auto [history, changed] = scan_recent(history_, max_shortcuts);
    if (!changed)
        return false;
    history_ = history;
    save_history(history_);
    return true;
}

void Watcher::on_change()
{
    ++runs_;
    // Off this thread: a pinned folder on a share that hangs holds up the rebuild, never the
    // learning of the next folder.
    if (learn())
        rebuild_quick_access_later();
}

void Watcher::history_changed_outside() { history_outside_ = true; }

void Watcher::attach_sources()
{
    struct Source {
        QString folder;
        QString only_name;
    };
    const QFileInfo xbel(recent_xbel_path());
    const Source sources[] = {{RECENT_PATH(), QString()}, {xbel.absolutePath(), xbel.fileName()}};
    for (const Source &s : sources) {
        auto it = std::find_if(notifiers_.begin(), notifiers_.end(),
                               [&](const auto &n) { return n->folder() == s.folder; });
        if (it != notifiers_.end() && (*it)->active())
            continue;
        if (!QFileInfo(s.folder).isDir()) {
            // On a fresh account the data folder appears only when a desktop program first
            // records a recent item, and that item would wait for the poll: create the folder
            // (private, as the base-directory rules ask) and watch it from the start. The
            // Windows-style Recent folder is never created: it is used only where it exists.
            if (s.only_name.isEmpty() || !QDir().mkpath(s.folder))
                continue; // tried again at the next poll
            QFile::setPermissions(s.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        auto notifier = std::make_unique<DirectoryNotifier>(
            s.folder,
            [this](const QString &, DirectoryNotifier::Event event) {
                switch (event) {
                case DirectoryNotifier::Event::Created:
                    handler_->on_created();
                    break;
                case DirectoryNotifier::Event::Moved:
                    handler_->on_moved();
                    break;
                default:
                    handler_->on_modified();
                    break;
                }
            },
            s.only_name);
        if (!notifier->start())
            continue;
        if (it != notifiers_.end())
            *it = std::move(notifier);
        else
            notifiers_.push_back(std::move(notifier));
    }
}

void Watcher::start_on_this_thread()
{
    history_ = load_history();
    rebuild_quick_access_later();
    handler_ = std::make_unique<RecentFolderHandler>([this] { on_change(); }, options_.debounce_ms);
    attach_sources();
    beat();
    // What was used while the tray was not running is learned now, not at the first change
    // or poll. The rebuild and the beat go first: this scan may wait on a share that hangs.
    if (learn())
        rebuild_quick_access_later();
    poll_timer_ = std::make_unique<QTimer>();
    poll_timer_->setInterval(options_.poll_ms);
    QObject::connect(poll_timer_.get(), &QTimer::timeout, [this] { poll(); });
    poll_timer_->start();
}

void Watcher::poll()
{
    try {
        on_change();
        beat();
        attach_sources();
    } catch (const std::exception &e) {
        log(QStringLiteral("watcher_thread error: ") + QString::fromUtf8(e.what()));
        stop_on_this_thread();
        QThread::currentThread()->quit();
    }
}

void Watcher::beat()
{
    if (!options_.on_beat)
        return;
    try {
        options_.on_beat();
    } catch (const std::exception &e) {
        log(QStringLiteral("watcher_thread beat error: ") + QString::fromUtf8(e.what()));
    }
}

void Watcher::stop_on_this_thread()
{
    std::lock_guard lock(stop_mutex_);
    poll_timer_.reset();
    notifiers_.clear();
    handler_.reset();
}

void Watcher::joined() { std::lock_guard lock(stop_mutex_); }

WatcherThread::WatcherThread(std::unique_ptr<QThread> thread, std::unique_ptr<Watcher> watcher)
    : thread_(std::move(thread)), watcher_(std::move(watcher))
{
}

WatcherThread::~WatcherThread() { stop(); }

bool WatcherThread::stop(int wait_ms)
{
    if (!thread_)
        return true;
    thread_->quit();
    if (thread_->wait(wait_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                  : QDeadlineTimer(wait_ms))) {
        watcher_->joined();
        thread_.reset();
        watcher_.reset();
        return true;
    }
    // Destroying a running thread would abort the process: hand both to a list that is never
    // freed, so they stay valid until the process ends.
    static auto *left_running =
        new std::vector<std::pair<std::unique_ptr<QThread>, std::unique_ptr<Watcher>>>;
    left_running->emplace_back(std::move(thread_), std::move(watcher_));
    return false;
}

std::unique_ptr<WatcherThread> watcher_thread(WatcherOptions options)
{
    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("corvane-watcher"));
    // Its timers and notifiers are made on the new thread, and freed there when it finishes.
    auto owned = std::make_unique<Watcher>(options);
    Watcher *watcher = owned.get();
    QObject::connect(thread.get(), &QThread::started, [watcher] {
        try {
            watcher->start_on_this_thread();
        } catch (const std::exception &e) {
            log(QStringLiteral("watcher_thread error: ") + QString::fromUtf8(e.what()));
            QThread::currentThread()->quit();
        }
    });
    QObject::connect(thread.get(), &QThread::finished,
                     [watcher] { watcher->stop_on_this_thread(); });
    thread->start();
    return std::make_unique<WatcherThread>(std::move(thread), std::move(owned));
}

} // namespace corvane
