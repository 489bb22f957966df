/*
 * Each inhibitor adds itself to a file-wide count when made and removes itself when destroyed,
 * whether or not logind granted a lock. The constructor calls logind's Manager Inhibit over the
 * system bus with a bounded wait and keeps the descriptor it returns in TLock. Without a bus, a
 * proper reply or a valid descriptor, it logs and returns with no lock, so Held stays false.
 */
#include "ui/SleepInhibitor.h"

#include "core/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

namespace {
int LiveInhibitors = 0;

// A sleeping or hanging logind must not hold up the send.
constexpr int InhibitTimeoutMs = 1500;
} // namespace

// The lock is the file descriptor logind hands out; closing it releases the lock.
struct TSleepInhibitor::TLock {
    QDBusUnixFileDescriptor Descriptor;
};

TSleepInhibitor::TSleepInhibitor(const QString& why) {
    // Counted before any early return, so Alive includes inhibitors that got no lock and the
    // destructor's decrement always has a matching increment.
    ++LiveInhibitors;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCInfo(lcUi) << "no system bus: sending without a sleep inhibitor";
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Vantomir") << why << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, InhibitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcUi).noquote() << "no sleep inhibitor:" << reply.errorMessage();
        return;
    }
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) {
        qCInfo(lcUi) << "no sleep inhibitor: logind gave no lock";
        return;
    }
    FLock = std::make_unique<TLock>(TLock{descriptor});
    qCInfo(lcUi) << "sleep inhibitor taken";
}

TSleepInhibitor::~TSleepInhibitor() {
    --LiveInhibitors;
    if (FLock)
        qCInfo(lcUi) << "sleep inhibitor released";
}

bool TSleepInhibitor::Held() const {
    return FLock != nullptr;
}

int TSleepInhibitor::Alive() {
    return LiveInhibitors;
}
