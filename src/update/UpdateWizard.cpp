/*
 * Drives a seven-page update wizard over a web-update engine. The Welcome page runs the engine's
 * check; later pages show the versions, news, licence and files from the engine's offer; the
 * Download page runs the install; and the Finish page asks the engine for a restart. The page
 * order comes from PageAfter, which skips pages with nothing to show, and UpdateButtons rebuilds
 * the button row after each page change. The check and the install run off the window thread while
 * FBusy blocks Next, page validation and closing; a close asked for meanwhile is kept in
 * FCloseRequested and carried out once the work returns.
 */
#include "update/UpdateWizard.h"

#include "core/ByteCounts.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/WindowThread.h"
#include "update/WebUpdate.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Declared here because the page constructor below builds its heading with it.
QLabel* CreateLabel(const QString& name, const QString& text, QWidget* parent);

// A page whose behaviour the wizard supplies. Its heading is a label of its own: QWizard derives
// its title font from a point size, which a font set in pixels does not have.
class TWizardStep : public QWizardPage {
public:
    // An empty heading leaves its label hidden; either way the layout starts with the heading and
    // a 6-pixel gap.
    TWizardStep(const QString& name, const QString& heading, QWidget* parent)
        : QWizardPage(parent), Layout(new QVBoxLayout(this)),
          Heading(CreateLabel(QStringLiteral("Heading"), heading, this)) {
        setObjectName(name);
        QFont font = Heading->font();
        font.setBold(true);
        font.setPixelSize(16);
        Heading->setFont(font);
        Heading->setVisible(!heading.isEmpty());
        Layout->addWidget(Heading);
        Layout->addSpacing(6);
    }

    QVBoxLayout* const Layout;
    QLabel* const Heading;

    // The wizard sets these per page: OnEnter runs when the page is shown, Next gives the
    // following page id, and Complete enables Next. Each may stay empty.
    std::function<void()> OnEnter;
    std::function<int()> Next;
    std::function<bool()> Complete;

    // OnEnter runs inside Guarded, as the context-menu callbacks below do.
    void initializePage() override {
        if (OnEnter)
            Guarded(OnEnter);
    }
    // Without Next the page returns -1, which makes it the last page, so it shows Finish.
    int nextId() const override { return Next ? Next() : -1; }
    bool isComplete() const override { return Complete ? Complete() : true; }
    // The wizard decides on Back itself; the page keeps what was chosen on it.
    void cleanupPage() override {}
};

// Labels wrap by default; the Download page turns wrapping off for its file line.
QLabel* CreateLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Some of the texts come from the server or from an error: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QProgressBar* CreateProgressBar(const QString& name, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // A range of 0 to 1 at value 0 shows an empty bar instead of the busy indicator that a 0 to 0
    // range would give.
    bar->setRange(0, 1);
    bar->setValue(0);
    return bar;
}

// A progress bar counts in int: larger sizes are scaled down by a power of two.
void SetProgress(QProgressBar* bar, std::int64_t done, std::int64_t size) {
    // With no known size, the bar shows full once anything is done and empty otherwise.
    if (size <= 0) {
        bar->setRange(0, 1);
        bar->setValue(done > 0 ? 1 : 0);
        return;
    }
    int shift = 0;
    // The scale is halved until the size fits: 5368709120 bytes is over INT_MAX, and after two
    // shifts 1342177280 fits, so both the range and the value are divided by 4.
    while ((size >> shift) > INT_MAX)
        ++shift;
    // The clamp keeps the value inside the range even when a report overshoots or goes negative.
    const std::int64_t clamped = qBound<std::int64_t>(0, done, size);
    bar->setRange(0, static_cast<int>(size >> shift));
    bar->setValue(static_cast<int>(clamped >> shift));
}

} // namespace

TWebUpdateWizard::TWebUpdateWizard(TWebUpdate& engine, const TWebUpdateWizardTexts& texts, QWidget* parent)
    : QWizard(parent), FEngine(engine), FTexts(texts) {
    // By default the file is handed to the desktop's handler; OpenTextFile may be replaced or
    // emptied, and ViewInTextEditor checks for empty.
    OpenTextFile = [](const QUrl& file) { return QDesktopServices::openUrl(file); };

    setObjectName(QStringLiteral("AppWebUpdateWizard"));
    setWindowTitle(QStringLiteral("Aggiornamento di Vantomir"));
    setModal(true);
    setWizardStyle(QWizard::ClassicStyle);
    QFont verdana(QStringLiteral("Verdana"));
    verdana.setPixelSize(12);
    setFont(verdana);

    setButtonText(QWizard::NextButton, FTexts.NextButton);
    setButtonText(QWizard::BackButton, FTexts.BackButton);
    setButtonText(QWizard::CancelButton, FTexts.CancelButton);
    // The Finish button carries the restart text, because finishing asks the engine for a restart
    // in validateCurrentPage.
    setButtonText(QWizard::FinishButton, FTexts.RestartButton);

    // These ids only name the pages; the order in which they are visited comes from each page's
    // Next, that is, from PageAfter.
    setPage(WelcomePage, CreateWelcomePage());
    setPage(VersionPage, CreateVersionPage());
    setPage(NewsPage, CreateNewsPage());
    setPage(LicencePage, CreateLicencePage());
    setPage(ComponentsPage, CreateComponentsPage());
    setPage(DownloadPage, CreateDownloadPage());
    setPage(FinishPage, CreateFinishPage());
    setStartId(WelcomePage);

    // The button row is rebuilt on every page change, and once here for the start page.
    connect(this, &QWizard::currentIdChanged, this, [this] { UpdateButtons(); });
    UpdateButtons();
    setMinimumSize(520, 380);
    resize(560, 400);
}

TWebUpdateWizard::~TWebUpdateWizard() {
    // Only reached during an install when whatever owns the wizard went away beneath it.
    if (FBusy && currentId() == DownloadPage)
        FEngine.Cancel();
}

QWizardPage* TWebUpdateWizard::CreateWelcomePage() {
    // The heading is the window title; Next is off while a check runs, because Complete reads
    // FBusy.
    auto* page = new TWizardStep(QStringLiteral("WelcomePage"), windowTitle(), this);
    page->setButtonText(QWizard::NextButton, FTexts.StartButton);
    page->Next = [this] { return PageAfter(WelcomePage); };
    page->Complete = [this] { return !FBusy; };
    QVBoxLayout* layout = page->Layout;
    layout->addWidget(CreateLabel(QStringLiteral("WelcomeLabel"), FTexts.Welcome, page));
    layout->addStretch();
    return page;
}

QWizardPage* TWebUpdateWizard::CreateVersionPage() {
    // The heading is kept so that ShowVersions can hide it when no newer version was found.
    auto* page = new TWizardStep(QStringLiteral("VersionPage"), FTexts.NewVersionFound, this);
    page->setButtonText(QWizard::NextButton, FTexts.GetUpdateButton);
    page->OnEnter = [this] { ShowVersions(); };
    FVersionHeading = page->Heading;
    page->Next = [this] { return PageAfter(VersionPage); };
    QVBoxLayout* layout = page->Layout;
    FCurrentVersionLabel = CreateLabel(QStringLiteral("CurrentVersionLabel"), QString(), page);
    FNewVersionLabel = CreateLabel(QStringLiteral("NewVersionLabel"), QString(), page);
    FVersionStatusLabel = CreateLabel(QStringLiteral("VersionStatusLabel"), QString(), page);
    layout->addWidget(FCurrentVersionLabel);
    layout->addWidget(FNewVersionLabel);
    layout->addSpacing(12);
    layout->addWidget(FVersionStatusLabel);
    layout->addStretch();
    return page;
}

QWizardPage* TWebUpdateWizard::CreateNewsPage() {
    auto* page = new TWizardStep(QStringLiteral("NewsPage"), FTexts.WhatsNew, this);
    // The text is refilled on each entry from the engine's current offer, and is empty when there
    // is none.
    page->OnEnter = [this] { FNewsText->setPlainText(FEngine.Offer() ? FEngine.Offer()->News : QString()); };
    page->Next = [this] { return PageAfter(NewsPage); };
    QVBoxLayout* layout = page->Layout;
    FNewsText = CreateViewableText(QStringLiteral("NewsText"), FTexts.NewsViewMenuItem, page);
    layout->addWidget(FNewsText);
    return page;
}

QWizardPage* TWebUpdateWizard::CreateLicencePage() {
    auto* page = new TWizardStep(QStringLiteral("LicencePage"), FTexts.Licence, this);
    page->OnEnter = [this] {
        FLicenceText->setPlainText(FEngine.Offer() ? FEngine.Offer()->Licence : QString());
    };
    page->Next = [this] { return PageAfter(LicencePage); };
    // Next stays off until Accept is checked: Reject starts checked, and every toggle of Accept
    // asks Complete again. An acceptance survives a trip Back and forward.
    page->Complete = [this] { return FAcceptLicence->isChecked(); };
    QVBoxLayout* layout = page->Layout;
    FLicenceText = CreateViewableText(QStringLiteral("LicenceText"), FTexts.LicenceViewMenuItem, page);
    FAcceptLicence = new QRadioButton(FTexts.AcceptLicence, page);
    FAcceptLicence->setObjectName(QStringLiteral("AcceptLicence"));
    auto* reject = new QRadioButton(FTexts.RejectLicence, page);
    reject->setObjectName(QStringLiteral("RejectLicence"));
    reject->setChecked(true);
    connect(FAcceptLicence, &QRadioButton::toggled, page, &QWizardPage::completeChanged);
    layout->addWidget(FLicenceText);
    layout->addWidget(FAcceptLicence);
    layout->addWidget(reject);
    return page;
}

QWizardPage* TWebUpdateWizard::CreateComponentsPage() {
    auto* page = new TWizardStep(QStringLiteral("ComponentsPage"), FTexts.ComponentsAvailable, this);
    page->OnEnter = [this] { ShowComponents(); };
    page->Next = [this] { return PageAfter(ComponentsPage); };
    QVBoxLayout* layout = page->Layout;
    // Two columns hold the file name and the size; nothing is selectable or focusable, so the list
    // is for reading only.
    FComponentList = new QTreeWidget(page);
    FComponentList->setObjectName(QStringLiteral("ComponentList"));
    FComponentList->setColumnCount(2);
    FComponentList->setHeaderHidden(true);
    FComponentList->setRootIsDecorated(false);
    FComponentList->setSelectionMode(QAbstractItemView::NoSelection);
    FComponentList->setFocusPolicy(Qt::NoFocus);
    FComponentList->header()->setStretchLastSection(false);
    FComponentList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FComponentList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    FComponentsStatusLabel = CreateLabel(QStringLiteral("ComponentsStatusLabel"), FTexts.NoFilesFound, page);
    layout->addWidget(FComponentList);
    layout->addWidget(FComponentsStatusLabel);
    return page;
}

QWizardPage* TWebUpdateWizard::CreateDownloadPage() {
    auto* page = new TWizardStep(QStringLiteral("DownloadPage"), FTexts.DownloadingFiles, this);
    // Each entry clears the failure, texts and bars of any previous attempt before the install
    // starts again.
    page->OnEnter = [this] {
        FInstallFailed = false;
        FStatusLabel->clear();
        FFileLabel->clear();
        FTotalLabel->clear();
        SetProgress(FFileProgress, 0, 0);
        SetProgress(FTotalProgress, 0, 0);
        // Started once the page is on screen, so it paints before the install holds the wizard.
        QTimer::singleShot(0, this, [this] { RunInstall(); });
    };
    page->Next = [this] { return PageAfter(DownloadPage); };
    QVBoxLayout* layout = page->Layout;
    auto* fileCaption = CreateLabel(QStringLiteral("FileCaption"), FTexts.CurrentFileProgress, page);
    FFileLabel = CreateLabel(QStringLiteral("FileLabel"), QString(), page);
    // The file line does not wrap and its width is ignored by the layout, so a long file name
    // cannot widen the wizard; ShowProgress also elides it.
    FFileLabel->setWordWrap(false);
    FFileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FFileProgress = CreateProgressBar(QStringLiteral("FileProgress"), page);
    auto* totalCaption = CreateLabel(QStringLiteral("TotalCaption"), FTexts.TotalProgress, page);
    FTotalLabel = CreateLabel(QStringLiteral("TotalLabel"), QString(), page);
    FTotalProgress = CreateProgressBar(QStringLiteral("TotalProgress"), page);
    FStatusLabel = CreateLabel(QStringLiteral("StatusLabel"), QString(), page);
    for (QLabel* caption : {fileCaption, totalCaption}) {
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
    }
    layout->addWidget(fileCaption);
    layout->addWidget(FFileLabel);
    layout->addWidget(FFileProgress);
    layout->addSpacing(12);
    layout->addWidget(totalCaption);
    layout->addWidget(FTotalLabel);
    layout->addWidget(FTotalProgress);
    layout->addSpacing(12);
    layout->addWidget(FStatusLabel);
    layout->addStretch();
    return page;
}

QWizardPage* TWebUpdateWizard::CreateFinishPage() {
    // No Next is set here, so this page is the last one and shows the Finish button.
    auto* page = new TWizardStep(QStringLiteral("FinishPage"), FTexts.UpdateComplete, this);
    QVBoxLayout* layout = page->Layout;
    layout->addWidget(CreateLabel(QStringLiteral("RestartLabel"), FTexts.RestartInfo, page));
    layout->addStretch();
    return page;
}

QPlainTextEdit* TWebUpdateWizard::CreateViewableText(const QString& name, const QString& menuItem,
                                                     QWidget* parent) {
    auto* text = new QPlainTextEdit(parent);
    text->setObjectName(name);
    text->setReadOnly(true);
    // The custom menu is the standard one plus an action that opens the text in an external
    // viewer. The action belongs to the text widget and is reused by each menu, while each menu
    // deletes itself when closed.
    text->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* view = new QAction(menuItem, text);
    view->setObjectName(name + QStringLiteral("ViewAction"));
    connect(view, &QAction::triggered, this,
            [this, text] { Guarded([&] { ViewInTextEditor(text->toPlainText()); }); });
    connect(text, &QWidget::customContextMenuRequested, this, [text, view](const QPoint& position) {
        Guarded([&] {
            QMenu* menu = text->createStandardContextMenu(position);
            menu->addSeparator();
            menu->addAction(view);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(text->viewport()->mapToGlobal(position));
        });
    });
    return text;
}

void TWebUpdateWizard::ViewInTextEditor(const QString& text) {
    // QTemporaryFile replaces the XXXXXX part with a unique suffix; the text is written as UTF-8.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vantomir-XXXXXX.txt"));
    // The viewer reads the file after the wizard may have closed: it stays in the temporary folder.
    file.setAutoRemove(false);
    // If open, write or flush fails, the method logs and returns without opening a viewer.
    if (!file.open() || file.write(text.toUtf8()) < 0 || !file.flush()) {
        qCWarning(lcUpdate) << "could not write the text to view:" << file.errorString();
        return;
    }
    file.close();
    // An empty OpenTextFile counts as a viewer that did not open.
    if (!OpenTextFile || !OpenTextFile(QUrl::fromLocalFile(file.fileName())))
        qCWarning(lcUpdate) << "no viewer opened" << file.fileName();
}

bool TWebUpdateWizard::validateCurrentPage() {
    // Refusing while busy keeps Next from starting a second check or leaving the page during the
    // install.
    if (FBusy)
        return false;
    switch (currentId()) {
    case WelcomePage:
        // The check runs here, before the move to the Version page, so ShowVersions and PageAfter
        // already see its outcome. A close asked for during the check was only noted by done(),
        // and it is carried out now instead of moving on.
        RunCheck();
        if (FCloseRequested) {
            FCloseRequested = false;
            QWizard::done(QDialog::Rejected);
            return false;
        }
        return true;
    case FinishPage:
        // Finishing records the restart request on the engine; the update module's CheckForUpdates
        // reads it after exec returns.
        FEngine.RequestRestart();
        return true;
    default:
        return QWizard::validateCurrentPage();
    }
}

void TWebUpdateWizard::done(int result) {
    // When the wizard is idle, closing goes ahead at once, accepted or rejected as asked.
    if (!FBusy) {
        QWizard::done(result);
        return;
    }
    // While busy, only the first request is noted; repeats are ignored until RunCheck or
    // RunInstall ends and closes the wizard.
    if (FCloseRequested)
        return;
    FCloseRequested = true;
    // During the install the engine is told to stop and Cancel is greyed out; during the check the
    // request just waits for validateCurrentPage.
    if (currentId() == DownloadPage) {
        qCInfo(lcUpdate) << "install cancelled by the user";
        FEngine.Cancel();
        if (QAbstractButton* cancel = button(QWizard::CancelButton))
            cancel->setEnabled(false);
    }
}

void TWebUpdateWizard::RunCheck() {
    // Setting FBusy and asking Complete again greys out Next before the check starts; the second
    // signal below enables it again.
    FBusy = true;
    if (QWizardPage* welcome = page(WelcomePage))
        emit welcome->completeChanged();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const TUpdateCheck check = RunOffWindowThread([this] { return FEngine.Check(); });
    QGuiApplication::restoreOverrideCursor();
    FBusy = false;
    switch (check) {
    case TUpdateCheck::Available:
        FOutcome = TOutcome::Available;
        // An Available result without an offer is treated as Unavailable, so later pages never
        // read an offer that is not there.
        if (!FEngine.Offer()) {
            qCWarning(lcUpdate) << "the check found an update but holds no offer";
            FOutcome = TOutcome::Unavailable;
        }
        break;
    case TUpdateCheck::NoNewer:
        FOutcome = TOutcome::NoNewer;
        break;
    case TUpdateCheck::Unavailable:
        FOutcome = TOutcome::Unavailable;
        break;
    }
    if (QWizardPage* welcome = page(WelcomePage))
        emit welcome->completeChanged();
}

void TWebUpdateWizard::ShowVersions() {
    const bool available = FOutcome == TOutcome::Available;
    FVersionHeading->setVisible(available);
    FCurrentVersionLabel->setText(FTexts.CurrentVersion + QStringLiteral(": ") +
                                  FEngine.RunningVersion().ToString());
    FNewVersionLabel->setVisible(available);
    FNewVersionLabel->setText(available ? FTexts.NewVersion + QStringLiteral(": ") +
                                              FEngine.Offer()->Version.ToString()
                                        : QString());
    switch (FOutcome) {
    case TOutcome::Available:
        FVersionStatusLabel->setText(FTexts.NewVersionAvailable);
        break;
    case TOutcome::NoNewer:
        FVersionStatusLabel->setText(FTexts.NoNewVersionAvailable);
        break;
    case TOutcome::Unavailable:
    case TOutcome::None:
        // A failed check, or one that never ran, shows both texts joined with nothing between
        // them.
        FVersionStatusLabel->setText(FTexts.CannotConnect + FTexts.NoUpdateOnServer);
        break;
    }
}

void TWebUpdateWizard::ShowComponents() {
    // The list is rebuilt on each entry, so it always matches the current offer.
    FComponentList->clear();
    if (FEngine.Offer()) {
        for (const TUpdateFile& file : FEngine.Offer()->Files) {
            auto* item = new QTreeWidgetItem(FComponentList, {file.Name, FormatBytes(file.Size)});
            // Checked and not user-checkable: every file of an update is needed.
            item->setFlags(Qt::ItemIsEnabled);
            item->setCheckState(0, Qt::Checked);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    // Exactly one of the list and the no-files label is visible.
    FComponentList->setVisible(HasFiles());
    FComponentsStatusLabel->setVisible(!HasFiles());
}

void TWebUpdateWizard::RunInstall() {
    // This is entered from a zero-delay timer; by then the user may have left the page or an
    // install may be running, and in either case nothing happens.
    if (FBusy || currentId() != DownloadPage)
        return;
    // The outcome starts as Failed, so an exception caught without a message of its own still ends
    // in the failure path.
    enum class TEnd { Installed, Cancelled, Failed } end = TEnd::Failed;
    QString message;
    // The wizard may be deleted while the install runs; self then turns null, and every later
    // touch checks it first.
    QPointer<TWebUpdateWizard> self(this);
    TWebUpdate& engine = FEngine;
    // Widgets are touched on their own thread only, whichever thread reports; reports that come
    // faster than the window shows them are merged, the latest one winning.
    struct TLatest {
        std::mutex Mutex;
        std::optional<TUpdateProgress> Progress;
    };
    // The slot is shared, so a queued call still has it after this method returns.
    const auto latest = std::make_shared<TLatest>();
    // The engine's own callback is set aside and put back after the install, whatever the outcome.
    auto previous = std::exchange(engine.OnProgress, [self, latest](const TUpdateProgress& progress) {
        if (QThread::currentThread() == qApp->thread()) {
            if (self)
                self->ShowProgress(progress);
            return;
        }
        bool schedule = false;
        {
            const std::lock_guard lock(latest->Mutex);
            // Only a report that finds the slot empty queues a call; later reports overwrite it.
            // Three reports before the window thread catches up give one call, which shows the
            // third.
            schedule = !latest->Progress.has_value();
            latest->Progress = progress;
        }
        if (schedule)
            QMetaObject::invokeMethod(
                self,
                [self, latest] {
                    std::optional<TUpdateProgress> shown;
                    {
                        const std::lock_guard lock(latest->Mutex);
                        // Taking and clearing the slot under the lock lets the next report queue a
                        // fresh call.
                        shown = std::exchange(latest->Progress, std::nullopt);
                    }
                    if (self && shown)
                        self->ShowProgress(*shown);
                },
                Qt::QueuedConnection);
    });
    FBusy = true;
    try {
        // Downloads, checks and puts in place beside the wizard, which shows the progress.
        RunOffWindowThread([&engine] { engine.Install(); });
        end = TEnd::Installed;
    } catch (const ECancelled& error) {
        end = TEnd::Cancelled;
        qCInfo(lcUpdate) << "install cancelled:" << error.Message();
    } catch (const EError& error) {
        message = error.Message();
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    } catch (...) {
        message = QStringLiteral("Errore imprevisto");
    }
    // The callback is restored before self is checked, so the engine never keeps a callback tied
    // to this call.
    engine.OnProgress = std::move(previous);
    // A deleted wizard is not touched, because FBusy and the widgets went with it.
    if (!self) {
        qCWarning(lcUpdate) << "the update wizard went away during the install";
        return;
    }
    FBusy = false;
    // A pending close wins over any ending: even a finished install closes the wizard as rejected,
    // and the log records how it ended.
    if (FCloseRequested || end == TEnd::Cancelled) {
        if (end == TEnd::Installed)
            qCInfo(lcUpdate) << "install ended before the cancel could stop it";
        else if (end == TEnd::Failed)
            qCWarning(lcUpdate) << "install failed while being cancelled:" << message;
        FCloseRequested = false;
        QWizard::done(QDialog::Rejected);
    } else if (end == TEnd::Installed) {
        // Success moves on to the Finish page through PageAfter.
        next();
    } else {
        InstallFailed(message);
    }
}

void TWebUpdateWizard::ShowProgress(const TUpdateProgress& progress) {
    // The name is cut in the middle to 280 pixels, so both its ends stay visible.
    const QString name = FFileLabel->fontMetrics().elidedText(progress.FileName, Qt::ElideMiddle, 280);
    // FileIndex counts from zero: index 0 of 3 files shows as "file 1 di 3".
    FFileLabel->setText(QStringLiteral("%1 (file %2 di %3) · %4 di %5")
                            .arg(name)
                            .arg(progress.FileIndex + 1)
                            .arg(progress.FileCount)
                            .arg(FormatBytes(progress.FileDone), FormatBytes(progress.FileSize)));
    QString total =
        QStringLiteral("%1 di %2").arg(FormatBytes(progress.TotalDone), FormatBytes(progress.TotalSize));
    // The speed appears only once it is known, that is, above 0.
    if (progress.BytesPerSecond > 0)
        total += QStringLiteral(" · ") + FormatBytesPerSecond(progress.BytesPerSecond);
    FTotalLabel->setText(total);
    SetProgress(FFileProgress, progress.FileDone, progress.FileSize);
    SetProgress(FTotalProgress, progress.TotalDone, progress.TotalSize);
}

void TWebUpdateWizard::InstallFailed(const QString& message) {
    qCWarning(lcUpdate) << "install failed:" << message;
    // The flag makes EndsHere true on this page, so the rebuilt row offers only the Exit button.
    FInstallFailed = true;
    FStatusLabel->setText(FTexts.DownloadFailed + QStringLiteral("\n") + message);
    UpdateButtons();
}

int TWebUpdateWizard::PageAfter(int id) const {
    // The cases form a chain with fall-through: each returns its page when that page has something
    // to show and otherwise falls to the next. An offer with blank news and a licence goes
    // Version, Licence, Components.
    const auto& offer = FEngine.Offer();
    switch (id) {
    case WelcomePage:
        return VersionPage;
    case VersionPage:
        // With no offer or no newer version, the wizard ends at the Version page.
        if (FOutcome != TOutcome::Available || !offer)
            return -1;
        if (!offer->News.trimmed().isEmpty())
            return NewsPage;
        [[fallthrough]];
    case NewsPage:
        if (offer && !offer->Licence.trimmed().isEmpty())
            return LicencePage;
        [[fallthrough]];
    case LicencePage:
        return ComponentsPage;
    case ComponentsPage:
        // An offer with no files ends the wizard at the Components page.
        return HasFiles() ? DownloadPage : -1;
    case DownloadPage:
        return FinishPage;
    default:
        return -1;
    }
}

bool TWebUpdateWizard::HasFiles() const {
    return FEngine.Offer() && !FEngine.Offer()->Files.isEmpty();
}

// The pages where the wizard has nothing more to do than close.
bool TWebUpdateWizard::EndsHere() const {
    // A running install has its own Cancel-only row, so on the Download page only a failure counts
    // as the end.
    switch (currentId()) {
    case VersionPage:
        return FOutcome != TOutcome::Available;
    case ComponentsPage:
        return !HasFiles();
    case DownloadPage:
        return FInstallFailed;
    default:
        return false;
    }
}

void TWebUpdateWizard::UpdateButtons() {
    // The leading stretch pushes the buttons to the right.
    QList<QWizard::WizardButton> buttons{QWizard::Stretch};
    if (EndsHere()) {
        buttons << QWizard::CancelButton;
    } else {
        switch (currentId()) {
        case WelcomePage:
            buttons << QWizard::NextButton << QWizard::CancelButton;
            break;
        case DownloadPage:
            buttons << QWizard::CancelButton;
            break;
        case FinishPage:
            buttons << QWizard::FinishButton;
            break;
        default:
            buttons << QWizard::BackButton << QWizard::NextButton << QWizard::CancelButton;
            break;
        }
    }
    setButtonLayout(buttons);
    // Cancel is relabelled Exit on the pages where the wizard ends.
    setButtonText(QWizard::CancelButton, EndsHere() ? FTexts.ExitButton : FTexts.CancelButton);
    // Cancel is enabled again on each rebuild, because done() greys it out while an install is
    // being cancelled.
    if (QAbstractButton* cancel = button(QWizard::CancelButton))
        cancel->setEnabled(true);
}
