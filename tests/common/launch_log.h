#pragma once
// The starts of outside programs a test asked for, recorded through the opener's hook. The
// hook runs on the worker that opens the item, so the list is kept under a lock and handed
// out as a copy of its own.

#include "platform/opener.h"

#include <mutex>
#include <vector>

namespace corvane::test {

class LaunchLog {
public:
    void install()
    {
        set_launch_hook([this](const Launch &l) {
            std::lock_guard<std::mutex> guard(mutex_);
            launches_.push_back(l);
            return true;
        });
    }
    static void uninstall() { set_launch_hook(nullptr); }

    std::vector<Launch> all() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return launches_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        launches_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Launch> launches_;
};

} // namespace corvane::test
