// Rewrites the keys of a settings file one after the other, generation after generation,
// until it is killed. After each write it prints "KEY GENERATION". The kill tests run it as
// a process of their own. Usage: settings_kill_run PATH FIRST_GENERATION
#include "SettingsKill.h"
#include "core/SettingsFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: settings_kill_run PATH FIRST_GENERATION\n");
        return 2;
    }
    const TSettingsFile settings(QString::fromLocal8Bit(argv[1]));
    std::puts("ready");
    std::fflush(stdout);
    try {
        for (int generation = std::atoi(argv[2]);; ++generation) {
            for (int key = 0; key < settings_kill::Keys; ++key) {
                settings.WriteString(settings_kill::Section(key), settings_kill::Key(key),
                                     settings_kill::Value(generation, key));
                std::printf("%d %d\n", key, generation);
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
