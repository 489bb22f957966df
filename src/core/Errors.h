#pragma once
// Error classes and the one guard that keeps exceptions out of Qt's event loop.

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

// Base of every error the program raises: carries a user-readable Italian message.
class EError : public std::exception {
public:
    explicit EError(QString message);
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// A message that informs rather than reports a failure (shown with the information icon).
class EInformation : public EError {
public:
    using EError::EError;
};

// The laboratory does not know the dealer code; the message is the server's.
class EDealerRefused : public EInformation {
public:
    using EInformation::EInformation;
};

// A server that could not be reached, or a connection that broke or went silent: the server
// itself said nothing. The message holds the details (for the log); a page may tell the user in
// its own words.
class ETransportError : public EError {
public:
    using EError::EError;
};

// A form field the user must fill in.
class ERequiredField : public EError {
public:
    using EError::EError;
};

// A transfer the user cancelled: the caller tells it from a failure (nothing was lost, the
// work can be repeated).
class ECancelled : public EError {
public:
    using EError::EError;
};

// Receives every error that ends a handler; the main window installs its display here.
using TErrorDisplay = std::function<void(const EError& error)>;
void SetErrorDisplay(TErrorDisplay display);

// Hands an error to the installed display (stderr when none is installed).
void ShowError(const EError& error);

// Runs a handler body so that no exception crosses a Qt frame: whatever it throws ends the
// body and reaches the error display. Every slot, timer, event override and creation handler
// runs its body through this guard.
void Guarded(const std::function<void()>& body) noexcept;
