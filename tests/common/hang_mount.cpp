#include "common/hang_mount.h"

#include "common/test_env.h"
#include "platform/mounts.h"

#include <QDir>
#include <QFileInfo>

namespace corvane::test {

namespace {
bool mounted(const QString &mount_point)
{
    for (const Mount &m : read_kernel_mount_table())
        if (m.mount_point == mount_point)
            return true;
    return false;
}
} // namespace

HangMount::HangMount(const QString &mount_point) : mount_point_(QDir(mount_point).absolutePath())
{
    const QString helper = QFileInfo(corvane_exe()).absolutePath() + QStringLiteral("/hangfs");
    if (!QFileInfo(helper).isExecutable() || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        error_ = QStringLiteral("no FUSE here (hangfs or /dev/fuse missing)");
        return;
    }
    QDir().mkpath(mount_point_);
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::ForwardedChannels);
    daemon_->start(helper, {mount_point_});
    if (!daemon_->waitForStarted(5000) ||
        !wait_until(
            [this] { return mounted(mount_point_) || daemon_->state() != QProcess::Running; },
            5000) ||
        !mounted(mount_point_)) {
        error_ = QStringLiteral("hangfs could not mount at ") + mount_point_;
        daemon_->kill();
        daemon_->waitForFinished(2000);
    }
}

HangMount::~HangMount()
{
    if (!daemon_)
        return;
    QProcess::execute(QStringLiteral("fusermount3"),
                      {QStringLiteral("-u"), QStringLiteral("-z"), mount_point_});
    daemon_->terminate();
    if (!daemon_->waitForFinished(3000)) {
        daemon_->kill();
        daemon_->waitForFinished(3000);
    }
}

} // namespace corvane::test
