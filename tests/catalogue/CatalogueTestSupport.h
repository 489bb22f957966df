#pragma once
// Helpers shared by the catalogue tests: files, trees, a closed loopback port, test apps.

#include "LogCapture.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QtGlobal>

#include <cerrno>
#include <ostream>
#include <signal.h>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace catalogue_test {

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A shell script as an app's executable, with its execute bits.
inline bool WriteScript(const QString& path, const QByteArray& body) {
    return WriteFile(path, "#!/bin/sh\n" + body) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
}

// Every entry below a folder, links not followed, relative to it, sorted.
inline QStringList Tree(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

// A loopback address where nothing listens: connections are refused at once.
inline QString ClosedServerUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/Vantomir/").arg(port);
}

// One catalogue entry as the server writes it.
inline QByteArray MenuEntry(int id, const QByteArray& name, const QByteArray& fileName,
                            const QByteArray& params, const QByteArray& commonAppData,
                            const QByteArray& infoFileName = "ordine.xml",
                            const QByteArray& dataFileName = "ordine.dat") {
    return "<applicazione id=\"" + QByteArray::number(id) + "\" name=\"" + name + "\" fileName=\"" +
           fileName + "\" params=\"" + params + "\" commonAppData=\"" + commonAppData + "\" dataFileName=\"" +
           dataFileName + "\" infoFileName=\"" + infoFileName + "\"/>";
}

inline QByteArray MenuDocument(const QByteArray& entries) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<content><apps>" + entries +
           "</apps><result passed=\"true\" message=\"\" errno=\"0\" errlevel=\"0\"/></content>\r\n";
}

// True when no process with that id exists any more (it ended and was reaped).
inline bool ProcessIsGone(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace catalogue_test
