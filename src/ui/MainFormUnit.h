#pragma once
// The main window: top band, one of three pages, bottom band with the navigation buttons,
// and the application-wide error display.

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

class TMainForm : public QWidget {
    Q_OBJECT
public:
    TMainForm();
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

    // The box the error display shows: "Informazione" or "Errore", one "OK" button.
    static std::unique_ptr<QMessageBox> CreateErrorBox(const EError& error, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    // While an app runs, asks first; closing then ends the app and the program.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool CanClose();
    void LayoutBands();
    TImageButton* CreateButton(QWidget* parent, const QString& name, const QString& artwork,
                               bool hasDisabledPicture, QSize size);

    int FPage = 0;
    bool FShown = false;
};

extern TMainForm* MainForm;
