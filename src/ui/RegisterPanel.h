#pragma once
// The send page's registration panel: a new customer chooses a user name (its availability is
// asked of the server while typing), fills in personal or company data and signs up.

#include <QDate>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QScrollArea;
class QTimer;
class TImageButton;
class TSendModule;
class TWorkerTask;

class TRegisterPanel : public QWidget {
    Q_OBJECT
signals:
    // The customer leaves the panel: with the new user name after a successful registration,
    // with an empty one after "Annulla". The send page then shows its login panel.
    void Closed(const QString& registeredUsername);

public:
    explicit TRegisterPanel(QWidget* parent);
    ~TRegisterPanel() override;

    TSendModule* SendModule = nullptr; // set by the send page; not owned

    // What the panel says when the laboratory cannot be reached or the connection breaks.
    static inline const QString UnreachableMessage = QStringLiteral(
        "Impossibile raggiungere il laboratorio. Controllare la connessione a Internet e riprovare.");

    enum TUsernameState { Checking = 0, Available = 1, NotAvailable = 2, Invalid = 3 };
    enum TUserType { NoUserType = 0, PrivateCustomer = 1, BusinessCustomer = 2 };

    int UsernameState = NotAvailable;
    int UserType = NoUserType;

    // The whole form scrolls inside the panel, so it stays reachable on small screens.
    QScrollArea* RegisterScrollArea;
    QLineEdit* RegUsernameEdit;
    QLabel* RegUsernameAvailLabel;
    QLabel* BackToLoginLabel; // back to the login panel, whatever the state of the form
    QWidget* RegisterInnerPanel;
    QRadioButton* PrivatoRadioButton;
    QRadioButton* DittaRadioButton;
    QWidget* PrivatoPanel;
    QLineEdit* NomeEdit;
    QLineEdit* CognomeEdit;
    QDateEdit* DataNascitaDateEdit; // its lowest date stands for "no date" and shows blank
    QLineEdit* LuogoNascitaEdit;
    QWidget* DittaPanel;
    QLineEdit* RagioneSocialeEdit;
    QLineEdit* PIVAEdit;
    QLineEdit* CFEdit;
    QLineEdit* IndirizzoEdit;
    QLineEdit* CivicoEdit;
    QLineEdit* ComuneEdit;
    QLineEdit* CAPEdit;
    QComboBox* ProvComboBox;
    QComboBox* NazioneComboBox;
    QLineEdit* LocalitaEdit; // hidden, always empty
    QLineEdit* TelEdit;
    QLineEdit* FaxEdit;
    QLineEdit* eMailEdit;
    QLineEdit* RegPassword1Edit;
    QLineEdit* RegPassword2Edit;
    QPlainTextEdit* TermsMemo;
    QCheckBox* CheckBox1;
    QAction* ConfirmRegAction;
    QAction* CancelRegAction;
    TImageButton* CancelRegButton;
    TImageButton* ConfirmRegButton;
    QTimer* UsernameAvailableTimer; // one-shot, 800 ms after the last change of the user name

    // The province codes of the pick list, in their order.
    static const QStringList& ProvinceCodes();
    // The date of birth typed, or a null date when there is none.
    QDate BirthDate() const;
    void SetBirthDate(const QDate& date); // a null date empties the field

    void SetUsernameState(int state);
    void SetUserType(int type);
    // Empties every field and puts the panel in its first state.
    void ClearRegistrationForm();

    void RegUsernameEditChange();
    void UsernameAvailableTimerTimer();
    void PrivatoBusinessRadioButtonClick();
    void ConfirmRegActionExecute();
    void CancelRegActionExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* CreateUsernameArea();
    QWidget* CreateInnerPanel();
    QWidget* CreatePrivatoPanel();
    QWidget* CreateDittaPanel();
    QWidget* CreateButtons();
    // Raises ERequiredField (or EInformation for the terms) for the first field in the way,
    // with the focus moved there.
    void CheckRegistrationForm();
    // Refuses a user name the orders could not be sent under and a text with a character that
    // cannot travel, giving the field the focus.
    void CheckSendable();
    // The registration the form asks for, as work for a worker (every value taken now).
    std::function<void()> Registration(const QString& username) const;
    void RegistrationEnded(const QString& username);
    void SetRegistering(bool registering);
    void NameCheckEnded(const QString& name, int form, bool available);
    void ShowMessage(bool information, const QString& text);

    // The server is asked about a user name, or registers the customer: on workers, while the
    // window goes on. A second "Conferma" meanwhile does nothing.
    std::unique_ptr<TWorkerTask> FNameCheck;
    std::unique_ptr<TWorkerTask> FRegistration;
    int FFormGeneration = 0; // goes up whenever the form is emptied
};
