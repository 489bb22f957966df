#pragma once
// What every fuzz target shares: one QCoreApplication for the whole run, Qt's messages kept
// quiet (warnings about bad input are expected and would only slow the run down), and a
// helper that lets EError pass as the expected outcome of bad input. Each target includes it from
// its one source file and defines fuzz::Prepare(), its own set-up after the application exists.

#include "core/Errors.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}

// Call from LLVMFuzzerInitialize: the arguments must outlive the application object.
inline void StartApplication(int* argc, char*** argv) {
    qInstallMessageHandler(QuietMessages);
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
}

// Runs one step; an EError is a refusal of bad input, not a finding.
template <class F> void Tolerate(F&& step) {
    try {
        step();
    } catch (const EError&) {
    }
}

// A broken promise of the code under test: report it the way libFuzzer records a crash.
[[noreturn]] inline void Finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

} // namespace fuzz

namespace fuzz {
// The target's own set-up, once, after the application object exists.
void Prepare();
} // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::StartApplication(argc, argv);
    fuzz::Prepare();
    return 0;
}
