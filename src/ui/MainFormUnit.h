#pragma once
// The main window: top band, one of three pages, bottom band with the navigation buttons,
// and the application-wide error display.

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class EError;
class QMessageBox;
class TAppList;
class TGradientPanel;
class TImageButton;
class TOrdersFrame;
class TSendFrame;

class TWaitForm;
struct TLeftOrders;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // What the main window asks of the modules, which are all made after it; the start-up code
    // provides it.
    class TPeers {
    public:
        virtual void CheckForUpdates() = 0;        // the update module's check
        virtual void StartEngine() = 0;            // the engine's Start
        virtual void RunApp(int index) = 0;        // the engine's RunApp
        virtual void ClearOrders() = 0;            // the engine's ClearOrders
        virtual bool AppRunning() const = 0;       // the catalogue module runs an app
        virtual void EndApp() = 0;                 // ...and ends it
        virtual int PendingOrderCount() const = 0; // the order module's count
        // Orders an earlier run left, and taking them (or deleting them); keeping the pending
        // orders for the next start.
        virtual TLeftOrders LeftOrders() const = 0;
        virtual void TakeLeftOrders(bool take) = 0;
        virtual void KeepOrdersForNextStart() = 0;
        // Whether a send runs, and whether the laboratory has accepted its orders already;
        // stopping it; the customer's yes, at the start, to sending again an order whose
        // registration may have reached the laboratory.
        enum class TSendActivity { None, Sending, Accepted };
        virtual TSendActivity SendActivity() const = 0;
        virtual void CancelSend() = 0;
        virtual void ConfirmRepeatedSend() = 0;

    protected:
        ~TPeers() = default;
    };

    explicit TMainForm(TPeers& peers);
    ~TMainForm() override;

    TGradientPanel* TopPanel;
    TGradientPanel* BottomPanel;
    TGradientPanel* sAppMenuMiddlePanel;
    TOrdersFrame* OrdersFrame;
    TSendFrame* SendFrame;
    TImageButton* ExitBtn;
    TImageButton* AddButton;
    TImageButton* NextButton;
    std::array<TImageButton*, 4> MenuItems; // MenuItem01 .. MenuItem04

    int CurrentPage() const { return FPage; }
    // The wait window shown during the catalogue update; none between updates. The main
    // window makes it when it is needed again and destroys it after each update.
    TWaitForm* WaitForm() const { return FWaitForm; }
    void SetWaitForm(TWaitForm* form);

    void FormShow(QObject* sender);
    void ShowPage(int page);
    void BuildAppMenu(const TAppList& apps);
    void MenuItemClick(QObject* sender);
    void AddButtonClick(QObject* sender);
    void NextButtonClick(QObject* sender);
    void ExitBtnClick(QObject* sender);
    void SendFrameDone(QObject* sender);
    void ClearOrders();
    void ShowWaitForm(QObject* sender);
    void HideWaitForm(QObject* sender);
    void UpdateWaitProgress(int max, int position);
    void ApplicationEvents1Exception(QObject* sender, const EError& error);

    // The send reached the laboratory or ended: a question about stopping it no longer applies
    // and is withdrawn (the window stays; the page shows how the send ended).
    void SendSettled();

    // The box the error display shows: "Informazione" or "Errore", one "OK" button.
    static std::unique_ptr<QMessageBox> CreateErrorBox(const EError& error, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    // While an app runs, asks first; closing then ends the app and the program.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Offers back the orders an earlier run left (those kept for this start come back without a
    // question) and shows them on the orders page.
    void OfferLeftOrders();

private:
    bool CanClose();
    void LayoutBands();
    TImageButton* CreateButton(QWidget* parent, const QString& name, const QString& artwork,
                               bool hasDisabledPicture, QSize size);

    TPeers& FPeers;
    TWaitForm* FWaitForm = nullptr;
    int FPage = 0;
    bool FShown = false;
    QPointer<QMessageBox> FSendQuestion; // "È in corso un invio…", while it is open

signals:
    // The wait window was made or destroyed (then with none).
    void WaitFormChanged(TWaitForm* form);
};
