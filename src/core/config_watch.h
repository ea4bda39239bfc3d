#pragma once
// The tray process follows what other processes write to its files: a folder pinned from a
// shell or a file manager (`corvane --pin`), a tool that pinned what it saved, a hand edit.
// A while after the last change of config.json or history.json both are read again; a change
// of what the quick-access folder is built from asks for a rebuild, and a change of what the
// pins list shows tells the pins listeners (an open panel). The process's own writes are
// known by their text and left alone, so they cause neither loops nor second rebuilds.

#include "core/json.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace corvane {

class DirectoryNotifier;

class ConfigWatch {
public:
    // `history_changed` is told, on the watch's thread, when history.json changed outside.
    explicit ConfigWatch(std::function<void()> history_changed = {}, int debounce_ms = 300);
    ~ConfigWatch();
    ConfigWatch(const ConfigWatch &) = delete;
    ConfigWatch &operator=(const ConfigWatch &) = delete;

    // Takes the files as they are now and watches their folder from the calling thread,
    // whose event loop then runs the checks (two small local files: the GUI thread will do).
    // False with the reason when the folder cannot be watched.
    bool start(QString *error = nullptr);
    // Reads both files and acts on what changed since the last look: the debounced run.
    void check();
    // How many checks found a change made outside (tests).
    int outside_changes() const { return outside_changes_; }

private:
    std::function<void()> history_changed_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<DirectoryNotifier> notifier_;
    std::optional<Json> config_;  // as last seen: what load_config gave then
    std::optional<Json> history_; // the `recent` list as last seen
    int outside_changes_ = 0;
};

} // namespace corvane
