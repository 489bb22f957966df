// Linked into every program of the tests in a ThreadSanitizer build (VANTOMIR_TSAN): the test
// programs and the helpers they start. Debian's Qt is not built with ThreadSanitizer, and two
// things it does would otherwise make every such program report races that are none.
#include <QObject>
#include <QtGlobal>

#include <sanitizer/tsan_interface.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// 1. QProcess (Qt 6.4) starts a program through clone(CLONE_VM | CLONE_VFORK): the child runs on
// the parent's memory until its exec, ThreadSanitizer's record of the starting thread included,
// and leaves that record broken. The thread's later locks go unseen, and a program that started
// a process (the laboratory stand-in, a helper) reports races on everything it locks after. Such
// a child is started with fork() here instead, which ThreadSanitizer follows: the child runs the
// same function and the parent gets the same pidfd. Qt built with a sanitizer does the same.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list more;
    va_start(more, arg);
    int* parentTid = va_arg(more, int*);
    void* tls = va_arg(more, void*);
    int* childTid = va_arg(more, int*);
    va_end(more);
    if ((flags & (CLONE_VM | CLONE_VFORK)) != (CLONE_VM | CLONE_VFORK)) {
        using TClone = int (*)(int (*)(void*), void*, int, void*, ...);
        static const auto systemClone = reinterpret_cast<TClone>(dlsym(RTLD_NEXT, "clone"));
        return systemClone(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn(arg));
    if (pid < 0)
        return -1;
    if (flags & CLONE_PIDFD) {
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            const int error = errno;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            errno = error;
            return -1;
        }
        *parentTid = pidfd;
    }
    return pid;
}

// 2. A signal delivered to an object of another thread: the emitting thread posts the delivery
// under a lock of libQt6Core, and the receiving thread takes it under the same lock, so what the
// emitter wrote before the emit is the slot's to read. ThreadSanitizer sees neither side of that
// lock and reports the slot's read. So every emit releases one token (Qt's signal-spy hook, called
// in the emitting thread before anything is posted) and every event that a thread delivers
// acquires it (Qt's event-notify hook): the order that lock gives, as a thread delivers its posted
// events only after taking it. Queued calls of QMetaObject::invokeMethod pass no such hook:
// tests/tsan.supp names Qt's part of them.

// Qt's signal-spy hooks, as its private header qobject_p.h declares them.
struct QSignalSpyCallbackSet {
    void (*signal_begin_callback)(QObject* caller, int signal_or_method_index, void** argv);
    void (*slot_begin_callback)(QObject* caller, int signal_or_method_index, void** argv);
    void (*signal_end_callback)(QObject* caller, int signal_or_method_index);
    void (*slot_end_callback)(QObject* caller, int signal_or_method_index);
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

char QtHandOver;

QSignalSpyCallbackSet Emits{[](QObject*, int, void**) { __tsan_release(&QtHandOver); }, nullptr, nullptr, nullptr};

const bool HooksInstalled = [] {
    qt_register_signal_spy_callbacks(&Emits);
    return QInternal::registerCallback(QInternal::EventNotifyCallback, [](void**) {
        __tsan_acquire(&QtHandOver);
        return false; // the event goes on to its receiver
    });
}();

} // namespace
