#pragma once
// For the tests of the web update: publishing an update to the laboratory stand-in with
// tools/publish-update, as the laboratory does, and what a program folder holds.

#include "TestFiles.h"
#include "UpdateTestKeys.h"
#include "update/WebUpdate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>

// File names (relative, "/" between folders) and their contents.
using TFiles = QMap<QString, QByteArray>;

// Writes the file whole or throws: usable where a test cannot assert (a row's staging).
inline void Write(const QString& path, const QByteArray& bytes) {
    if (!WriteFile(path, bytes))
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Publishes files as an update into the folder `to`, the news "Stampe più veloci."; `work` is
// a scratch folder. Fails the calling test when the tool fails.
inline void PublishUpdate(const QString& work, const QString& to, const QString& version, int serial,
                          const QString& expires, const TFiles& files) {
    const QString from = work + "/da-pubblicare-" + QString::number(serial) + "/";
    for (auto file = files.begin(); file != files.end(); ++file)
        Write(from + file.key(), file.value());
    Write(work + "/novita.txt", "Stampe più veloci.\n");
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(SourcePath("tools/publish-update/publish-update"),
               {"--key", TestPrivateKeyPath(), "--version", version, "--serial", QString::number(serial),
                "--expires", expires, "--from", from, "--to", to, "--news", work + "/novita.txt"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0);
}

// What a program folder holds (contents and permission bits), leaving out the update's own
// log, lock and staging folder.
inline TFiles ProgramSnapshot(const QString& program) {
    TFiles files;
    QDirIterator it(program, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(program).relativeFilePath(path);
        if (relative == "WUPDATE.LOG" || relative == TWebUpdate::LockFileName() ||
            relative.startsWith(TWebUpdate::StagingFolderName() + "/"))
            continue;
        files[relative] =
            ReadAll(path) + " mode " + QByteArray::number(int(QFileInfo(path).permissions()), 16);
    }
    return files;
}
