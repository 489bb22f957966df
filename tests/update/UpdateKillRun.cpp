// Installs the offered update into a program folder, in a process of its own, for the tests
// that kill it at random moments. Once the update is in place it prints "installed" and waits
// to be killed.
// Usage: update_kill_run PROGRAM_FOLDER RECORD_FOLDER CONTROL_FILE_URL start|placing
// With "start" it says "ready" before the query, with "placing" just before the first entry
// of the new version is put in place.
#include "core/Errors.h"
#include "update/WebUpdate.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// How long each entry waits before it is put in place.
constexpr useconds_t PlacingPauseMicroseconds = 8000;

void SayReady() {
    std::puts("ready");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 5 || (std::strcmp(argv[4], "start") != 0 && std::strcmp(argv[4], "placing") != 0)) {
        std::fprintf(stderr, "usage: update_kill_run PROGRAM_FOLDER RECORD_FOLDER CONTROL_FILE_URL "
                             "start|placing\n");
        return 2;
    }
    const bool readyWhenPlacing = std::strcmp(argv[4], "placing") == 0;

    TWebUpdate update;
    update.ProgramFolder = QString::fromLocal8Bit(argv[1]);
    update.RecordFolder = QString::fromLocal8Bit(argv[2]);
    update.ControlFileUrl = QString::fromLocal8Bit(argv[3]);
    update.ExecutableName = QStringLiteral("vantomir");
    update.CompiledVersion = {1, 0, 0};
    bool first = true;
    update.BeforePlacing = [&](const QString&) {
        if (first && readyWhenPlacing)
            SayReady();
        first = false;
        // Putting a few small files in place takes well under a millisecond, so a kill at a
        // random moment would hardly ever land in the middle of it. The pause only widens that
        // window: the entries are put in place all the same.
        ::usleep(PlacingPauseMicroseconds);
    };

    if (!readyWhenPlacing)
        SayReady();
    try {
        if (update.Check() != TUpdateCheck::Available) {
            std::fprintf(stderr, "no update offered: see %sWUPDATE.LOG\n", argv[1]);
            return 1;
        }
        update.Install();
    } catch (const EError& error) {
        std::fprintf(stderr, "%s\n", error.Message().toLocal8Bit().constData());
        return 1;
    }
    std::puts("installed");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
