#pragma once
// The send page's registration panel: a new customer chooses a user name (its availability is
// asked of the server while typing), fills in personal or company data and signs up.

#include <QWidget>

#include <functional>

class TSendModule;

class TRegisterPanel : public QWidget {
    Q_OBJECT
public:
    explicit TRegisterPanel(QWidget* parent);

    TSendModule* SendModule = nullptr; // set by the send page; not owned
    // Raised when the customer leaves the panel: with the new user name after a successful
    // registration, with an empty one after "Annulla". The send page then shows its login panel.
    std::function<void(const QString& registeredUsername)> OnClosed;

    // Empties every field and puts the panel in its first state.
    void ClearRegistrationForm();
};
