// Linked into every executable of a ThreadSanitizer build, and only there.
//
// Qt 6.4's QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): until its exec the
// child runs in this process's memory and goes through ThreadSanitizer's hooks (close, dup2,
// sigaction) with the parent's own bookkeeping, which it then corrupts: mutex-guarded data
// was reported as racing after a child had been started. Such a clone becomes a fork()
// (which the tool handles), run with the same function; Qt hears of a failed exec through a
// pipe, never through the shared memory, and waits on the process descriptor it asked for.

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    int *parent_tid = va_arg(rest, int *);
    void *tls = va_arg(rest, void *);
    int *child_tid = va_arg(rest, int *);
    va_end(rest);

    const int vfork_like = CLONE_VM | CLONE_VFORK;
    const int understood = vfork_like | CLONE_PIDFD | CSIGNAL;
    if ((flags & vfork_like) != vfork_like || (flags & ~understood) != 0 ||
        (flags & CSIGNAL) != SIGCHLD) {
        using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
        static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
    }
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn(arg));
    if (pid > 0 && (flags & CLONE_PIDFD)) {
        const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            const int error = errno;
            ::kill(pid, SIGKILL);
            errno = error;
            return -1; // the child is reaped by whoever reaps stray children
        }
        *parent_tid = pidfd;
    }
    return pid;
}
