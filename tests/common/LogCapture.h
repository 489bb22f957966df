#pragma once
// The messages logged while a test runs, for tests that check what a component logs.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every message logged while it lives, as "category: text", from any thread.
class TLogCapture {
public:
    TLogCapture() {
        Current() = this;
        FPrevious = qInstallMessageHandler(&Handle);
    }
    ~TLogCapture() {
        qInstallMessageHandler(FPrevious);
        Current() = nullptr;
    }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    // The lines that start with the prefix.
    QStringList Starting(const QString& prefix) const {
        QMutexLocker lock(&FMutex);
        QStringList found;
        for (const QString& line : FLines)
            if (line.startsWith(prefix))
                found << line;
        return found;
    }

private:
    static TLogCapture*& Current() {
        static TLogCapture* current = nullptr;
        return current;
    }
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        TLogCapture* capture = Current();
        if (!capture)
            return;
        {
            QMutexLocker lock(&capture->FMutex);
            capture->FLines << QString::fromLatin1(context.category ? context.category : "default") +
                                   QStringLiteral(": ") + message;
        }
        if (capture->FPrevious)
            capture->FPrevious(type, context, message);
    }

    mutable QMutex FMutex;
    QStringList FLines;
    QtMessageHandler FPrevious = nullptr;
};
