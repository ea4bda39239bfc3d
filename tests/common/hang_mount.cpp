#include "common/hang_mount.h"

#include "common/test_env.h"
#include "platform/mounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace corvane::test {

namespace {

bool mounted(const QString &mount_point)
{
    for (const Mount &m : read_kernel_mount_table())
        if (m.mount_point == mount_point)
            return true;
    return false;
}

// posix_spawn makes no hooked call in the child, under any sanitizer. The child's output goes
// nowhere, so a daemon left behind by a test that died does not hold the test runner's pipe
// open (ctest would wait for it until its time limit).
pid_t spawn(const QString &program, const QStringList &args)
{
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &a : args)
        words.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reaps `pid` within `ms`; false if it is still running.
bool reap(pid_t pid, int ms)
{
    return wait_until([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, ms);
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
    daemon_ = spawn(helper, {mount_point_});
    bool exited = false;
    if (daemon_ <= 0 ||
        !wait_until(
            [&] {
                exited = ::waitpid(daemon_, nullptr, WNOHANG) != 0;
                return exited || mounted(mount_point_);
            },
            5000) ||
        !mounted(mount_point_)) {
        error_ = QStringLiteral("hangfs could not mount at ") + mount_point_;
        if (daemon_ > 0 && !exited) {
            ::kill(daemon_, SIGKILL);
            reap(daemon_, 2000);
        }
        daemon_ = -1;
    }
}

HangMount::~HangMount()
{
    if (daemon_ <= 0)
        return;
    const pid_t unmount = spawn(QStringLiteral("fusermount3"),
                                {QStringLiteral("-u"), QStringLiteral("-z"), mount_point_});
    if (unmount > 0)
        reap(unmount, 10000);
    ::kill(daemon_, SIGTERM);
    if (!reap(daemon_, 3000)) {
        ::kill(daemon_, SIGKILL);
        reap(daemon_, 3000);
    }
}

} // namespace corvane::test
