#pragma once
// The tray icon: the tray process's face and main loop. Double-click opens the quick-access
// folder (a status-notifier host, which knows no double-click, opens the panel on a click);
// the menu is rebuilt from its model at every opening.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace corvane {

inline constexpr const char *HELP_URL = "https://mereholt.com/corvane/help";
// How long a balloon stays: long enough to read two lines.
inline constexpr int NOTICE_MS = 8000;

class TrayIcon : public QObject {
public:
    TrayIcon();
    ~TrayIcon() override;

    // Runs the message loop on the calling (GUI) thread until Exit or Restart.
    int run();
    // Shows a balloon; callable from any thread.
    void notify(const QString &title, const QString &message);
    // Performs a menu entry's action, as choosing it does.
    void perform(int id);
    // Delay between launching the successor and ending, on Restart.
    void set_restart_delay_ms(int ms) { restart_delay_ms_ = ms; }
    bool tray_available() const;
    // Whether the icon lives in a status-notifier host, which reports single activations
    // only (no double-click).
    bool status_notifier() const { return status_notifier_; }

    static std::atomic<TrayIcon *> _tray_instance;

private:
    void rebuild_menu();
    void refresh_received_count(const QString &inbox);
    void restart();

    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    int restart_delay_ms_ = 2000;
    bool status_notifier_ = false;
    int received_count_ = 0; // the last count a worker found
};

// notify on the tray of this process when there is one; otherwise nothing.
void notify_tray(const QString &title, const QString &message);

// Once after start-up: a balloon when shortcuts wait in the Drop inbox.
void show_drop_startup_notice();

// Tools hosted in the tray process register their menu actions here (settings window,
// folder-tree dialog, clipboard snip); an entry without one says it is not available.
void register_tray_action(int id, std::function<void()> action);

} // namespace corvane
