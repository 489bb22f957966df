#pragma once
// The update wizard: walks the user through a web update that TWebUpdate performs.
//
//   Welcome -> (Check) -> Version -> News -> Licence -> Components -> Download -> Finish
//
// News and Licence are left out when the offer has no such text. A check that finds nothing
// (or cannot reach the server), an offer without files and a failed download end on the page
// they happen on, with only the exit button. The wizard holds no network code, never shows a
// message box and never restarts the program: it asks the engine for a restart and the caller
// ends the program.

#include <QString>
#include <QUrl>
#include <QWizard>

#include <functional>

class TWebUpdate;
struct TUpdateProgress;

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QTreeWidget;

// Every text the wizard shows.
struct TWebUpdateWizardTexts {
    QString Welcome =
        QStringLiteral("Premi Inizia per verificare la disponibilità di aggiornamenti dell'applicazione...");
    QString StartButton = QStringLiteral("Inizia");
    QString NextButton = QStringLiteral("Avanti");
    QString BackButton = QStringLiteral("Indietro");
    QString ExitButton = QStringLiteral("Esci");
    QString RestartButton = QStringLiteral("Riavvia");
    QString CancelButton = QStringLiteral("Annulla");
    QString DownloadFailed = QStringLiteral("Failed to download updates");
    QString GetUpdateButton = QStringLiteral("Scarica l'aggiornamento");
    QString NewVersionFound = QStringLiteral("Trovata una nuova versione");
    QString NewVersion = QStringLiteral("Nuova versione");
    QString NoNewVersionAvailable = QStringLiteral("Nessuna nuova versione disponibile.");
    QString NewVersionAvailable = QStringLiteral("Nuova versione disponibile.");
    QString CurrentVersion = QStringLiteral("Versione corrente");
    QString NoFilesFound = QStringLiteral("file non trovati per l'aggiornamento");
    QString NoUpdateOnServer = QStringLiteral("non c'è un nuovo aggiornamento sul server...");
    // Followed by NoUpdateOnServer.
    QString CannotConnect = QStringLiteral("Impossibile stabilire la connessione con il server o ");
    QString WhatsNew = QStringLiteral("Novità");
    QString Licence = QStringLiteral("Accordo di licenza");
    QString AcceptLicence = QStringLiteral("Accetto");
    QString RejectLicence = QStringLiteral("Non accetto");
    QString ComponentsAvailable = QStringLiteral("Componenti dell'applicazione disponibil");
    QString DownloadingFiles = QStringLiteral("Scarico i file");
    QString CurrentFileProgress = QStringLiteral("Avanzamento del file corrente");
    QString TotalProgress = QStringLiteral("Avanzamento complessivo");
    QString UpdateComplete = QStringLiteral("Aggiornamento completo...");
    QString RestartInfo = QStringLiteral("Premi riavvia per eseguire l'applicazione aggiornata.");
    QString NewsViewMenuItem = QStringLiteral("View in Notepad");
    QString LicenceViewMenuItem = QStringLiteral("View in Notepad");
};

class TWebUpdateWizard : public QWizard {
    Q_OBJECT
public:
    enum TPageId {
        WelcomePage,
        VersionPage,
        NewsPage,
        LicencePage,
        ComponentsPage,
        DownloadPage,
        FinishPage
    };

    TWebUpdateWizard(TWebUpdate& engine, const TWebUpdateWizardTexts& texts, QWidget* parent = nullptr);
    ~TWebUpdateWizard() override;

    // Opens a text written to a temporary file ("View in Notepad"); the desktop's own viewer
    // by default.
    std::function<bool(const QUrl& file)> OpenTextFile;

    // While the engine checks or installs, closing (by any button, Esc or the window's close
    // box) is held back; during an install it cancels the install, and the wizard closes as
    // rejected once the install has returned.
    void done(int result) override;
    // The welcome page runs the check; the finish page asks for the restart.
    bool validateCurrentPage() override;

private:
    enum class TOutcome { None, Available, NoNewer, Unavailable };

    QWizardPage* CreateWelcomePage();
    QWizardPage* CreateVersionPage();
    QWizardPage* CreateNewsPage();
    QWizardPage* CreateLicencePage();
    QWizardPage* CreateComponentsPage();
    QWizardPage* CreateDownloadPage();
    QWizardPage* CreateFinishPage();
    QPlainTextEdit* CreateViewableText(const QString& name, const QString& menuItem, QWidget* parent);

    void RunCheck();
    void ShowVersions();
    void ShowComponents();
    void RunInstall();
    void ShowProgress(const TUpdateProgress& progress);
    void InstallFailed(const QString& message);
    void ViewInTextEditor(const QString& text);
    int PageAfter(int id) const;
    bool HasFiles() const;
    bool EndsHere() const;
    void UpdateButtons();

    TWebUpdate& FEngine;
    const TWebUpdateWizardTexts FTexts;

    TOutcome FOutcome = TOutcome::None;
    bool FBusy = false;           // Check() or Install() is running
    bool FCloseRequested = false; // the user closed the wizard while it was busy
    bool FInstallFailed = false;

    QLabel* FVersionHeading = nullptr;
    QLabel* FCurrentVersionLabel = nullptr;
    QLabel* FNewVersionLabel = nullptr;
    QLabel* FVersionStatusLabel = nullptr;
    QPlainTextEdit* FNewsText = nullptr;
    QPlainTextEdit* FLicenceText = nullptr;
    QRadioButton* FAcceptLicence = nullptr;
    QTreeWidget* FComponentList = nullptr;
    QLabel* FComponentsStatusLabel = nullptr;
    QLabel* FFileLabel = nullptr;
    QLabel* FTotalLabel = nullptr;
    QProgressBar* FFileProgress = nullptr;
    QProgressBar* FTotalProgress = nullptr;
    QLabel* FStatusLabel = nullptr;
};
