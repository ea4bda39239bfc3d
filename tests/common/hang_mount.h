#pragma once
// A mount whose every lookup hangs (tests/common/hangfs.c), for tests that prove no window
// waits on a dead share. Skips the test where FUSE cannot be mounted.

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace corvane::test {

class HangMount {
public:
    // Mounts at `mount_point` (created); ok() says whether it worked, else why not.
    explicit HangMount(const QString &mount_point);
    ~HangMount(); // unmounts, which also wakes every call still waiting in it
    HangMount(const HangMount &) = delete;
    HangMount &operator=(const HangMount &) = delete;
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString path() const { return mount_point_; }

private:
    QString mount_point_;
    QString error_;
    pid_t daemon_ = -1;
};

} // namespace corvane::test
