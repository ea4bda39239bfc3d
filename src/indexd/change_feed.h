#pragma once
// Changes under the roots between walks. fanotify marks each root's whole file system and
// reports a folder and a name per event, however many folders there are; it needs
// CAP_SYS_ADMIN (and CAP_DAC_READ_SEARCH to turn the folder's handle back into a path).
// Without them inotify watches every folder, one watch each, which suits smaller trees.
// Either reaches only changes made through this machine's kernel: changes that arrive
// through the file server are, changes made on another machine's mount of the same
// storage are not; the scheduled re-walk covers those.

#include "indexd/indexd_config.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

class ChangeFeed {
public:
    // A path below a root that may have changed: created, written, removed or moved, a file
    // or a folder. Called on the feed's own thread.
    using Report = std::function<void(const std::string &path)>;
    // Events were lost (a queue overflowed): only a walk brings the roots up to date.
    using Lost = std::function<void()>;

    virtual ~ChangeFeed() = default;
    virtual const char *kind() const = 0;
};

// Starts the feed the mode asks for: auto and fanotify try fanotify first and fall back to
// inotify (the log says why); nothing for off or when neither can start. `why` receives
// the reasons for a fallback or a failure.
std::unique_ptr<ChangeFeed> start_change_feed(WatchMode mode, const std::vector<std::string> &roots,
                                              ChangeFeed::Report report, ChangeFeed::Lost lost,
                                              std::string *why);

} // namespace corvane
