#pragma once
// Runs a helper program as a child process and kills it with SIGKILL at a random moment of its
// work, round after round. The moments come from a seeded generator: the seed is in every
// failure message, and VANTOMIR_KILL_SEED replays a run.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>

class TKillRounds {
public:
    // Each kill comes between 0 and maxDelayMicroseconds after the child said it is ready.
    explicit TKillRounds(int maxDelayMicroseconds)
        : FSeed(qEnvironmentVariableIsSet("VANTOMIR_KILL_SEED")
                    ? static_cast<unsigned>(qEnvironmentVariableIntValue("VANTOMIR_KILL_SEED"))
                    : std::random_device()()),
          FRandom(FSeed), FDelay(0, maxDelayMicroseconds) {}

    // For SCOPED_TRACE: how to run this round again.
    std::string Trace(int round) const {
        return "VANTOMIR_KILL_SEED=" + std::to_string(FSeed) + ", round " + std::to_string(round);
    }

    // Starts the program, waits for its first line ("ready"), lets it work for a random time
    // and kills it. Gives the lines it wrote after "ready". A child that ends by itself, or
    // never gets ready, fails the test with what it wrote to its error output.
    QStringList RunAndKill(const QString& program, const QStringList& arguments) {
        const useconds_t delay = static_cast<useconds_t>(FDelay(FRandom));
        QProcess child;
        child.start(program, arguments);
        // A safety net for a child that hangs before it is ready; never reached on a working run.
        const bool ready = child.waitForReadyRead(60000) && child.readLine().trimmed() == "ready";
        EXPECT_TRUE(ready) << child.readAllStandardError().toStdString();
        if (ready)
            ::usleep(delay);
        child.kill();
        child.waitForFinished(-1);
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "the child ended by itself: " << child.readAllStandardError().toStdString();
        QStringList lines;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                lines.append(QString::fromUtf8(line));
        }
        return lines;
    }

    // The hidden entries of a folder: what a killed child may have left beside its files.
    static QStringList HiddenEntries(const QString& folder) {
        return QDir(folder).entryList({QStringLiteral(".*")},
                                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    unsigned FSeed;
    std::mt19937 FRandom;
    std::uniform_int_distribution<int> FDelay;
};
