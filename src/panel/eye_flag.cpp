/*
 * Keeps one process-wide boolean behind its own mutex, and a keyed map of callbacks behind a
 * second mutex. set_eye_saver and seed_eye_saver both store the value, release the flag lock, then
 * call every callback under the listener lock. Only set_eye_saver then writes the value into the
 * configuration. Keys come from a counter incremented before use, so key 0 is never handed out and
 * no key repeats.
 */
#include "panel/eye_flag.h"

#include "core/config.h"

#include <map>
#include <mutex>

namespace corvane {

namespace {
std::mutex _eye_lock;
bool _eye_saver_on = false;

// Held while listeners run, so one that is removed is never called afterwards.
std::mutex g_listener_lock;
std::map<int, std::function<void()>> g_listeners;
int g_next_key = 0;

void notify_listeners()
{
    std::lock_guard<std::mutex> guard(g_listener_lock);
    for (const auto &[key, changed] : g_listeners)
        changed();
}
} // namespace

int add_eye_saver_listener(std::function<void()> changed)
{
    std::lock_guard<std::mutex> guard(g_listener_lock);
    g_listeners[++g_next_key] = std::move(changed);
    return g_next_key;
}

void remove_eye_saver_listener(int key)
{
    std::lock_guard<std::mutex> guard(g_listener_lock);
    g_listeners.erase(key);
}

bool get_eye_saver()
{
    std::lock_guard<std::mutex> guard(_eye_lock);
    return _eye_saver_on;
}

void set_eye_saver(bool value)
{
    {
        std::lock_guard<std::mutex> guard(_eye_lock);
        _eye_saver_on = value;
    }
    notify_listeners();
    change_config("set_eye_saver", [value](Json &config) {
        // A panel entry that is not an object is replaced, so the flag can always be stored.
        if (!config["panel"].is_object())
            config["panel"] = Json::object();
        config["panel"]["eye_saver"] = value;
        return true;
    });
}

void seed_eye_saver(const Json &config)
{
    bool value = false;
    // A missing or non-object panel, or a non-boolean eye_saver, leaves the flag false.
    if (auto panel = config.find("panel"); panel != config.end() && panel->is_object())
        if (auto flag = panel->find("eye_saver"); flag != panel->end() && flag->is_boolean())
            value = flag->get<bool>();
    {
        std::lock_guard<std::mutex> guard(_eye_lock);
        _eye_saver_on = value;
    }
    notify_listeners();
}

} // namespace corvane
