#pragma once
// Planting links and special files for the file-safety tests, and running work that a special
// file could block.

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

inline QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

inline bool IsLink(const QString& path) {
    struct stat info {};
    return ::lstat(Native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

inline bool Link(const QString& target, const QString& link) {
    QDir().mkpath(QFileInfo(link).absolutePath());
    return ::symlink(Native(target).constData(), Native(link).constData()) == 0;
}

// Runs the work on another thread and gives the message of the EError it raised: empty when it
// raised nothing, "(blocked)" when it had not finished after a long wait. A read blocked on the
// FIFO is then released by a writer that opens and closes it at once, so the test ends.
inline QString ErrorOf(const std::function<void()>& work, const QString& fifo = QString()) {
    std::future<QString> done = std::async(std::launch::async, [&]() -> QString {
        try {
            work();
        } catch (const EError& error) {
            return error.Message();
        }
        return QString();
    });
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return done.get();
    if (!fifo.isEmpty())
        ::close(::open(Native(fifo).constData(), O_RDWR | O_NONBLOCK));
    done.wait();
    return QStringLiteral("(blocked)");
}
