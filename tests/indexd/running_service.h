#pragma once
// A service on its own thread for the service's tests, stopped and joined when the object
// goes; each test file gives it the connection its database needs.

#include "indexd/service.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace corvane::test {

struct RunningService {
    IndexService service;
    std::atomic<int> walks{0};
    std::atomic<int> rc{-1};
    std::thread thread;
    RunningService(IndexdConfig c, SinkFactory connect, std::chrono::milliseconds retry)
        : service(std::move(c), std::move(connect), retry)
    {
        service._settle = std::chrono::milliseconds(50);
        service._on_walk = [this](const std::string &, const WalkStats &) {
            ++walks;
        };
    }
    void start()
    {
        thread = std::thread([this] { rc = service.run(); });
    }
    ~RunningService()
    {
        service.stop();
        if (thread.joinable())
            thread.join();
    }
};

} // namespace corvane::test
