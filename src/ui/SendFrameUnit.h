#pragma once
// The send page: login, note and sending of the pending orders; registration.

#include "ui/PageFrame.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMessageBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class TRegisterPanel;
class TSendModule;
class TSleepInhibitor;
struct TSendOutcome;

class TSendFrame : public TPageFrame {
    Q_OBJECT
public:
    explicit TSendFrame(QWidget* parent);
    ~TSendFrame() override;

    TSendModule* SendModule = nullptr; // set by the start-up wiring; not owned
    // Raised with the page as sender when the page is done.
    std::function<void(QObject* sender)> OnFinished;
    // 0 while the registration panel shows, 1 while the login-and-send panel shows.
    int CurrentPanel = 1;

    QWidget* SendOrderPanel;
    TRegisterPanel* RegisterPanel;
    QLineEdit* UsernameEdit;
    QLineEdit* PasswordEdit;
    QLabel* RegisterLinkLabel;
    // Back to the orders page, keeping the orders and what was typed; hidden while sending.
    QLabel* BackToOrdersLinkLabel;
    QPlainTextEdit* OrderNoteMemo;
    QLabel* ProgressLabel;
    QProgressBar* UploadProgressBar;
    QLabel* TxLabel;
    // Speed and time left of the transfer in progress, beside TxLabel.
    QLabel* TransferRateLabel;
    // Says that the latest send was cancelled and the orders still wait; empty otherwise.
    QLabel* SendStatusLabel;
    QAction* SendOrderAction;
    QAction* CancelSendingAction;
    QToolButton* CancelSendingButton;
    QToolButton* SendOrderButton;

    // Resets the page; called every time it is shown.
    void PrepareFrame();
    // 0: the registration panel, 1: the login-and-send panel.
    void ShowPanel(int panel);
    void SetBusy(bool busy);
    // The listener of the send module's progress, bound once while the program wires its modules.
    void TransferProgress(TSendModule* sender, std::int32_t total, std::int32_t done);
    // The upload's connection broke and is made again: the page says so, and says it once more
    // when the upload goes on.
    void TransferRetry();

    void SendOrderActionExecute();
    void CancelSendingActionExecute();
    void RegisterLinkLabelClick();
    void FrameResize();

    // What the page says when the laboratory cannot be reached or the connection breaks.
    static inline const QString UnreachableMessage = QStringLiteral(
        "Impossibile raggiungere il laboratorio. Controllare la connessione a Internet e premere "
        "Invia: gli ordini sono ancora in attesa.");

    // True from "Invia" until the send it started has ended.
    bool Sending() const { return FSending; }
    // The send session's news, wired by the start-up code: the laboratory accepted the orders,
    // and the send ended.
    void SendAccepted();
    void SendEnded(const TSendOutcome& outcome);

    // "1023 bytes", "1,00 KB", "1024,00 KB", "1,00 MB": the decimal separator of the locale.
    static QString FormatByteCount(std::int32_t bytes);
    // "1,25 MB/s · circa 2 min rimanenti"; without a known time left only the speed; empty
    // while the speed is unknown.
    static QString FormatTransferRate(double bytesPerSecond, std::optional<std::chrono::seconds> timeLeft);

signals:
    // The customer asked to go back to the orders page.
    void BackToOrdersRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildSendOrderPanel();
    void LayoutSendOrderPanel();
    void RegisterPanelClosed(const QString& registeredUsername);
    void FocusFirstEmptyField();
    void SendCancelled();
    // Asks about characters of the note that cannot travel; false when the customer goes back
    // to the note. Sending without them changes the note the page shows.
    bool AcceptNote(QString& note);
    void DoneBoxClosed();
    void RaiseFinished();
    // After a retry, says that the connection is back (once).
    void NoteConnectionRestored();
    // Empties the bar, the byte counts, the speed and the time left, as a page ready to send.
    void ResetTransferDisplay();

    QScrollArea* FSendOrderScroll;
    // Placed by LayoutSendOrderPanel beside the named controls.
    QWidget* FLoginPicture;
    QLabel* FRegisterBeforeLabel;
    QLabel* FRegisterAfterLabel;
    QLabel* FNoteCaptionLabel;
    QLabel* FNoteHintLabel;
    bool FBusy = false;
    bool FSending = false;
    bool FRetrying = false;
    // The success message of the latest send while it is open, and whether the page is done once
    // it closes (the send ended meanwhile) or once the send ends.
    std::unique_ptr<QMessageBox> FDoneBox;
    bool FFinishWhenSendEnds = false;
    std::unique_ptr<TSleepInhibitor> FInhibitor;
    // Set when the customer went back to the orders: the next visit keeps what was typed.
    bool FKeepTyped = false;
};
