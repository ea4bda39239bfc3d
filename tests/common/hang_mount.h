#pragma once
// A mount whose every lookup hangs (tests/common/hangfs.c), for tests that prove no window
// waits on a dead share. Skips the test where FUSE cannot be mounted.

#include <QProcess>
#include <QString>
#include <memory>

namespace corvane::test {

class HangMount {
public:
    // Mounts at `mount_point` (created); ok() says whether it worked, else why not.
    explicit HangMount(const QString &mount_point);
    ~HangMount(); // unmounts, which also wakes every call still waiting in it
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString path() const { return mount_point_; }

private:
    QString mount_point_;
    QString error_;
    std::unique_ptr<QProcess> daemon_;
};

} // namespace corvane::test
