/*
 * Drives the update wizard through a fake engine; each test chooses the engine's check result,
 * offer, progress steps, failure and the user's actions during them. The fixture builds the wizard
 * lazily on first use, finds widgets by object name and expects Italian texts, since it sets the
 * Italian locale. The wizard waits for the engine on a thread of its own, so the fake runs test
 * callbacks on the application thread with a blocking queued call; the engine resumes only once
 * the callback returns. Counters of checks, installs and cancels let tests prove how often the
 * wizard called each.
 */
#include "update/UpdateWizard.h"
#include "core/Errors.h"
#include "update/WebUpdate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace {

// An engine whose outcomes the test chooses.
class TFakeEngine : public TWebUpdate {
public:
    // The program folder lies in a temporary folder removed with the engine. Version 1.2.3 is what
    // the version page reports as current.
    TFakeEngine() {
        ProgramFolder = Folder.path() + QStringLiteral("/");
        CompiledVersion = {1, 2, 3};
    }

    TUpdateCheck Result = TUpdateCheck::Available;
    TUpdateControl Offered;
    std::vector<TUpdateProgress> Steps;
    std::function<void(const TUpdateProgress&)> AfterStep; // what the user does meanwhile
    std::optional<QString> Failure;
    std::function<void()> DuringCheck;
    int Checks = 0;
    int Installs = 0;
    int Cancels = 0;

    // The offer is cleared first, so a result other than Available leaves no offer from an earlier
    // check. DuringCheck runs while the wizard is waiting, before the result returns.
    TUpdateCheck Check() override {
        ++Checks;
        FOffer.reset();
        if (DuringCheck)
            AsTheUser(DuringCheck);
        if (Result == TUpdateCheck::Available)
            FOffer = Offered;
        return Result;
    }
    // After each reported step the test may act, and then the cancel flag is read. A Cancel made
    // in AfterStep therefore ends the install with ECancelled after that step. Failure is thrown
    // only once every step has run. The flag is reset on entry so a cancel from an earlier install
    // does not carry over.
    void Install() override {
        ++Installs;
        FCancelled = false;
        for (const TUpdateProgress& step : Steps) {
            if (OnProgress)
                OnProgress(step);
            if (AfterStep)
                AsTheUser([&] { AfterStep(step); });
            if (FCancelled)
                throw ECancelled(QStringLiteral("Aggiornamento annullato"));
        }
        if (Failure)
            throw EError(*Failure);
    }
    void Cancel() override {
        ++Cancels;
        FCancelled = true;
    }

private:
    // What the user does happens on the window's thread, while the wizard waits for the engine
    // at work on a thread of its own; the work goes on once it is done.
    static void AsTheUser(const std::function<void()>& act) {
        // Runs the action directly when already on the application's thread, where a blocking
        // queued call would wait on itself.
        if (QThread::currentThread() == qApp->thread())
            act();
        else
            QMetaObject::invokeMethod(qApp, act, Qt::BlockingQueuedConnection);
    }

    QTemporaryDir Folder;
};

// Every offer is version 1.3.0, newer than the engine's 1.2.3.
TUpdateControl Offer(const QString& news, const QString& licence, QList<TUpdateFile> files) {
    TUpdateControl offer;
    offer.Version = {1, 3, 0};
    offer.News = news;
    offer.Licence = licence;
    offer.Files = std::move(files);
    return offer;
}

// The sizes are 1.5 × 1048576 and 2.5 × 1048576 bytes, which the components page shows as "1,50
// MB" and "2,50 MB".
const QList<TUpdateFile> TwoFiles = {{QStringLiteral("vantomir"), 1572864, QByteArray(32, 'a')},
                                     {QStringLiteral("moduli.cab"), 2621440, QByteArray(32, 'b')}};

class UpdateWizardTest : public ::testing::Test {
protected:
    // The Italian locale gives the decimal comma the expected texts use.
    void SetUp() override {
        // Sizes are written with the program's locale, as the program sets it.
        QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
        Engine.Offered = Offer(QStringLiteral("Novità\nseconda riga"), QStringLiteral("Licenza"), TwoFiles);
    }
    // Restores the C locale so tests run later are not affected.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // The wizard is built on first use, so a test can configure Engine beforehand. Resetting
    // FWizard makes the next call build a fresh wizard over the same engine.
    TWebUpdateWizard& Wizard() {
        if (!FWizard) {
            FWizard = std::make_unique<TWebUpdateWizard>(Engine, TWebUpdateWizardTexts{});
            FWizard->show();
        }
        return *FWizard;
    }
    QAbstractButton* Button(QWizard::WizardButton which) { return Wizard().button(which); }
    template <class T> T* Child(const char* name) {
        // Uses EXPECT, not ASSERT, because ASSERT only works in functions returning void; the
        // failure message names the widget that was not found.
        T* child = Wizard().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QString Text(const char* label) { return Child<QLabel>(label)->text(); }
    // Searches only the current page, since each page carries its own label named Heading.
    QString Heading() { return Wizard().currentPage()->findChild<QLabel*>("Heading")->text(); }
    // The buttons a user can see, by their texts.
    QStringList VisibleButtons() {
        QStringList texts;
        for (auto which : {QWizard::BackButton, QWizard::NextButton, QWizard::CommitButton,
                           QWizard::FinishButton, QWizard::CancelButton})
            if (Button(which)->isVisible())
                texts << Button(which)->text();
        return texts;
    }
    void Next() { Button(QWizard::NextButton)->click(); }
    // Leaves the download page's start to the event loop, as a shown page does.
    void LetInstallRun() {
        for (int i = 0; i < 100 && Engine.Installs == 0; ++i)
            QCoreApplication::processEvents();
        ASSERT_EQ(Engine.Installs, 1);
    }
    // The first Next triggers the check. On the licence page the test accepts, since Next stays
    // disabled otherwise. The ASSERT that each Next changes the page turns a stuck page into a
    // failure instead of an endless loop. The value -1 means no page is left.
    void WalkToDownload() {
        Next(); // check
        while (Wizard().currentId() != TWebUpdateWizard::DownloadPage && Wizard().currentId() != -1) {
            if (Wizard().currentId() == TWebUpdateWizard::LicencePage)
                Child<QRadioButton>("AcceptLicence")->click();
            const int before = Wizard().currentId();
            Next();
            ASSERT_NE(Wizard().currentId(), before);
        }
    }

    TFakeEngine Engine;
    std::unique_ptr<TWebUpdateWizard> FWizard;
};

TEST_F(UpdateWizardTest, WalksAnOfferedUpdateToTheRestart) {
    TWebUpdateWizard& wizard = Wizard();
    EXPECT_EQ(wizard.objectName(), "AppWebUpdateWizard");
    EXPECT_TRUE(wizard.isModal());
    EXPECT_EQ(wizard.font().family(), "Verdana");
    EXPECT_EQ(wizard.font().pixelSize(), 12);

    struct TPageCase {
        TWebUpdateWizard::TPageId Id;
        QString Title;
        QStringList Buttons;
    };
    // The buttons of the news, licence and components pages. The version page instead labels Next
    // "Scarica l'aggiornamento", and the welcome page labels it "Inizia" with no Back.
    const QStringList forward = {"Indietro", "Avanti", "Annulla"};
    const std::vector<TPageCase> pages = {
        {TWebUpdateWizard::WelcomePage, "Aggiornamento di Vantomir", {"Inizia", "Annulla"}},
        {TWebUpdateWizard::VersionPage,
         "Trovata una nuova versione",
         {"Indietro", "Scarica l'aggiornamento", "Annulla"}},
        {TWebUpdateWizard::NewsPage, "Novità", forward},
        {TWebUpdateWizard::LicencePage, "Accordo di licenza", forward},
        {TWebUpdateWizard::ComponentsPage, "Componenti dell'applicazione disponibil", forward},
    };
    for (const TPageCase& page : pages) {
        SCOPED_TRACE(page.Title.toStdString());
        ASSERT_EQ(wizard.currentId(), page.Id);
        EXPECT_EQ(Heading(), page.Title);
        // Next must be disabled until the licence is accepted.
        if (page.Id == TWebUpdateWizard::LicencePage) {
            EXPECT_FALSE(Button(QWizard::NextButton)->isEnabled());
            Child<QRadioButton>("AcceptLicence")->click();
        }
        EXPECT_EQ(VisibleButtons(), page.Buttons);
        EXPECT_TRUE(Button(QWizard::NextButton)->isEnabled());
        Next();
    }
    // Walking all pages triggered exactly one check.
    EXPECT_EQ(Engine.Checks, 1);

    // What the pages showed on the way.
    EXPECT_EQ(Text("WelcomeLabel"),
              "Premi Inizia per verificare la disponibilità di aggiornamenti dell'applicazione...");
    EXPECT_EQ(Text("CurrentVersionLabel"), "Versione corrente: 1.2.3");
    EXPECT_EQ(Text("NewVersionLabel"), "Nuova versione: 1.3.0");
    EXPECT_EQ(Text("VersionStatusLabel"), "Nuova versione disponibile.");
    EXPECT_EQ(Child<QPlainTextEdit>("NewsText")->toPlainText(), Engine.Offered.News);
    EXPECT_EQ(Child<QPlainTextEdit>("LicenceText")->toPlainText(), Engine.Offered.Licence);
    auto* list = Child<QTreeWidget>("ComponentList");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const QStringList sizes = {"1,50 MB", "2,50 MB"};
    for (int i = 0; i < 2; ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        EXPECT_EQ(item->text(0), TwoFiles[i].Name);
        EXPECT_EQ(item->text(1), sizes[i]);
        EXPECT_EQ(item->checkState(0), Qt::Checked);
        // Each component is checked and cannot be unchecked by the user.
        EXPECT_FALSE(item->flags() & Qt::ItemIsUserCheckable);
    }

    // The install reports its progress on the download page, which offers only to cancel.
    ASSERT_EQ(wizard.currentId(), TWebUpdateWizard::DownloadPage);
    EXPECT_EQ(Heading(), "Scarico i file");
    EXPECT_EQ(Text("FileCaption"), "Avanzamento del file corrente");
    EXPECT_EQ(Text("TotalCaption"), "Avanzamento complessivo");
    // The third step's sizes exceed the int range, which QProgressBar uses, so the bars are
    // compared by the ratio value/maximum rather than by raw numbers.
    const std::int64_t gib = std::int64_t(1) << 30;
    // From the texts the next test expects, the fields run name, file index, file count, file
    // done, file size, total done, total size and a rate in bytes per second.
    Engine.Steps = {{"vantomir", 0, 2, 786432, 1572864, 786432, 4194304, 0},
                    {"moduli.cab", 1, 2, 1572864, 2621440, 3670016, 4718592, 1258291},
                    {"grande.cab", 1, 2, 3 * gib, 4 * gib, 5 * gib, 6 * gib, 0}};
    int seen = 0;
    Engine.AfterStep = [&](const TUpdateProgress& step) {
        ++seen;
        EXPECT_EQ(VisibleButtons(), QStringList{"Annulla"});
        EXPECT_TRUE(Text("FileLabel").contains(step.FileName));
        EXPECT_TRUE(Text("FileLabel").contains(QStringLiteral("file %1 di 2").arg(step.FileIndex + 1)));
        for (auto [bar, done, size] : {std::tuple{"FileProgress", step.FileDone, step.FileSize},
                                       std::tuple{"TotalProgress", step.TotalDone, step.TotalSize}}) {
            auto* progress = Child<QProgressBar>(bar);
            EXPECT_GT(progress->maximum(), 0) << bar;
            EXPECT_DOUBLE_EQ(double(progress->value()) / progress->maximum(), double(done) / double(size))
                << bar;
        }
    };
    LetInstallRun();
    // Install was run once, and AfterStep saw all three steps.
    EXPECT_EQ(seen, 3);

    ASSERT_EQ(wizard.currentId(), TWebUpdateWizard::FinishPage);
    // The wizard must clear the engine's progress handler once the install ends.
    EXPECT_FALSE(Engine.OnProgress) << "the wizard's progress handler outlived the install";
    EXPECT_EQ(Heading(), "Aggiornamento completo...");
    EXPECT_EQ(Text("RestartLabel"), "Premi riavvia per eseguire l'applicazione aggiornata.");
    EXPECT_EQ(VisibleButtons(), QStringList{"Riavvia"});
    // The Finish button, labelled "Riavvia", is what asks for the restart and accepts the dialog.
    EXPECT_FALSE(Engine.RestartRequested());
    Button(QWizard::FinishButton)->click();
    EXPECT_TRUE(Engine.RestartRequested());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_FALSE(wizard.isVisible());
}

// 512 bytes stays in bytes, and 1536 bytes is 1.5 × 1024, shown as "1,50 KB". A rate of 1258291 is
// about 1.2 × 1048576, shown as "1,20 MB/s". 3 GiB is 3072 MiB and stays in MB. A rate of 0 leaves
// the speed out of the total text.
TEST_F(UpdateWizardTest, ShowsProgressInWords) {
    // Sizes in the units of the send page; files beyond 2 GiB keep their size.
    const std::int64_t gib = std::int64_t(1) << 30;
    const std::vector<std::pair<TUpdateProgress, QStringList>> steps = {
        {{"vantomir", 0, 2, 512, 1536, 512, 4718592, 700},
         {"vantomir (file 1 di 2) · 512 bytes di 1,50 KB", "512 bytes di 4,50 MB · 700 B/s"}},
        {{"moduli.cab", 1, 2, 1572864, 2621440, 3670016, 4718592, 1258291},
         {"moduli.cab (file 2 di 2) · 1,50 MB di 2,50 MB", "3,50 MB di 4,50 MB · 1,20 MB/s"}},
        {{"grande.cab", 1, 2, 3 * gib, 4 * gib, 5 * gib, 6 * gib, 0},
         {"grande.cab (file 2 di 2) · 3072,00 MB di 4096,00 MB", "5120,00 MB di 6144,00 MB"}},
    };
    for (const auto& [step, texts] : steps)
        Engine.Steps.push_back(step);
    std::size_t seen = 0;
    Engine.AfterStep = [&](const TUpdateProgress&) {
        // The ASSERT returns only from the lambda; the count check after the install still catches
        // missing steps.
        ASSERT_LT(seen, steps.size());
        EXPECT_EQ(QStringList({Text("FileLabel"), Text("TotalLabel")}), steps[seen].second);
        ++seen;
    };
    WalkToDownload();
    LetInstallRun();
    EXPECT_EQ(seen, steps.size());
}

TEST_F(UpdateWizardTest, LicenceMustBeAcceptedToGoOn) {
    // The three Nexts are welcome to version (the check), version to news, and news to licence.
    Next();
    Next();
    Next();
    ASSERT_EQ(Wizard().currentId(), TWebUpdateWizard::LicencePage);
    auto* accept = Child<QRadioButton>("AcceptLicence");
    auto* reject = Child<QRadioButton>("RejectLicence");
    EXPECT_EQ(accept->text(), "Accetto");
    EXPECT_EQ(reject->text(), "Non accetto");
    // Rejection is the preselected choice, so a user who touches nothing cannot go on.
    EXPECT_TRUE(reject->isChecked());
    for (auto [choice, enabled] : {std::pair{accept, true}, {reject, false}, {accept, true}}) {
        choice->click();
        EXPECT_EQ(Button(QWizard::NextButton)->isEnabled(), enabled) << choice->text().toStdString();
    }
}

TEST_F(UpdateWizardTest, PagesWithoutTextAreLeftOut) {
    struct TCase {
        QString News, Licence;
        std::vector<int> Pages;
    };
    using W = TWebUpdateWizard;
    // Text that is only whitespace counts as none, as the second row shows. Pages lists the pages
    // visited after the version page, ending at components.
    const std::vector<TCase> cases = {
        {"", "", {W::ComponentsPage}},
        {"\n \n", "", {W::ComponentsPage}},
        {"novità", "", {W::NewsPage, W::ComponentsPage}},
        {"", "licenza", {W::LicencePage, W::ComponentsPage}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.News + "|" + c.Licence).toStdString());
        // Resetting the wizard rebuilds it, so its check reads this row's offer.
        FWizard.reset();
        Engine.Offered = Offer(c.News, c.Licence, TwoFiles);
        Next();
        std::vector<int> visited;
        // The limit of 4 stops the loop if the components page is never reached.
        while (Wizard().currentId() != W::ComponentsPage && visited.size() < 4) {
            if (Wizard().currentId() == W::LicencePage)
                Child<QRadioButton>("AcceptLicence")->click();
            Next();
            visited.push_back(Wizard().currentId());
        }
        EXPECT_EQ(visited, c.Pages);
        // Back retraces the same pages.
        Button(QWizard::BackButton)->click();
        // Back from components goes to the last text page shown, or to the version page when there
        // was none.
        EXPECT_EQ(Wizard().currentId(), c.Pages.size() > 1 ? c.Pages[0] : int(W::VersionPage));
    }
}

TEST_F(UpdateWizardTest, NothingToInstallLeavesOnlyExit) {
    struct TCase {
        TUpdateCheck Result;
        QList<TUpdateFile> Files;
        TWebUpdateWizard::TPageId Page;
        const char* Label;
        QString Message;
    };
    // NoNewer and Unavailable stop on the version page. An available offer with no files passes
    // the empty news and licence and stops on the components page, which takes one more Next.
    const std::vector<TCase> cases = {
        {TUpdateCheck::NoNewer, TwoFiles, TWebUpdateWizard::VersionPage, "VersionStatusLabel",
         "Nessuna nuova versione disponibile."},
        {TUpdateCheck::Unavailable, TwoFiles, TWebUpdateWizard::VersionPage, "VersionStatusLabel",
         "Impossibile stabilire la connessione con il server o non c'è un nuovo aggiornamento sul server..."},
        {TUpdateCheck::Available,
         {},
         TWebUpdateWizard::ComponentsPage,
         "ComponentsStatusLabel",
         "file non trovati per l'aggiornamento"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message.toStdString());
        FWizard.reset();
        Engine.Result = c.Result;
        Engine.Offered = Offer({}, {}, c.Files);
        Next();
        if (c.Page == TWebUpdateWizard::ComponentsPage)
            Next();
        ASSERT_EQ(Wizard().currentId(), c.Page);
        EXPECT_EQ(Text(c.Label), c.Message);
        EXPECT_TRUE(Child<QLabel>(c.Label)->isVisible());
        // Only "Esci" remains. The Cancel button closes the wizard as rejected, and no install
        // starts.
        EXPECT_EQ(VisibleButtons(), QStringList{"Esci"});
        Button(QWizard::CancelButton)->click();
        EXPECT_EQ(Wizard().result(), QDialog::Rejected);
        EXPECT_FALSE(Wizard().isVisible());
        EXPECT_EQ(Engine.Installs, 0);
    }
}

TEST_F(UpdateWizardTest, AFailedInstallShowsWhyAndOffersOnlyExit) {
    Engine.Steps = {{"vantomir", 0, 2, 100, 1572864, 100, 4194304, 0}};
    Engine.Failure = QStringLiteral("Il file vantomir non corrisponde all'aggiornamento");
    WalkToDownload();
    LetInstallRun();
    // The wizard stays on the download page and puts the engine's message after a fixed prefix.
    ASSERT_EQ(Wizard().currentId(), TWebUpdateWizard::DownloadPage);
    const QString status = Text("StatusLabel");
    EXPECT_TRUE(status.startsWith("Failed to download updates")) << status.toStdString();
    EXPECT_TRUE(status.contains(*Engine.Failure)) << status.toStdString();
    EXPECT_EQ(VisibleButtons(), QStringList{"Esci"});
    Button(QWizard::CancelButton)->click();
    EXPECT_EQ(Wizard().result(), QDialog::Rejected);
    EXPECT_FALSE(Wizard().isVisible());
    EXPECT_FALSE(Engine.RestartRequested());
}

// Each way of closing is tried twice inside one step. Cancel must reach the engine exactly once,
// and the window must stay open until the install returns, closing only then as rejected.
TEST_F(UpdateWizardTest, ClosingDuringTheInstallCancelsItAndWaitsForIt) {
    const std::vector<std::pair<const char*, std::function<void(TWebUpdateWizard&)>>> ways = {
        {"Annulla", [](TWebUpdateWizard& w) { w.button(QWizard::CancelButton)->click(); }},
        {"Esc", [](TWebUpdateWizard& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"close box", [](TWebUpdateWizard& w) { w.close(); }},
    };
    for (const auto& [way, act] : ways) {
        SCOPED_TRACE(way);
        FWizard.reset();
        // Counters are reset because one engine serves all three rows.
        Engine.Installs = Engine.Cancels = 0;
        Engine.Steps = {{"vantomir", 0, 2, 100, 1572864, 100, 4194304, 0}};
        bool openUntilInstallEnded = false;
        Engine.AfterStep = [&](const TUpdateProgress&) {
            act(Wizard());
            act(Wizard()); // a second request changes nothing
            openUntilInstallEnded = Wizard().isVisible();
        };
        WalkToDownload();
        LetInstallRun();
        EXPECT_EQ(Engine.Cancels, 1);
        EXPECT_TRUE(openUntilInstallEnded);
        EXPECT_EQ(Wizard().result(), QDialog::Rejected);
        EXPECT_FALSE(Wizard().isVisible());
        EXPECT_FALSE(Engine.OnProgress);
    }
}

TEST_F(UpdateWizardTest, ClosingDuringTheCheckWaitsForIt) {
    bool startDisabled = false, openDuringCheck = false;
    // Runs while the check is in progress: Next must already be disabled, and a Cancel followed by
    // Next must neither start a second check nor close the window before the check returns.
    Engine.DuringCheck = [&] {
        startDisabled = !Button(QWizard::NextButton)->isEnabled();
        Button(QWizard::CancelButton)->click();
        Next(); // no second check beneath the first
        openDuringCheck = Wizard().isVisible();
    };
    Next();
    EXPECT_EQ(Engine.Checks, 1);
    EXPECT_TRUE(startDisabled);
    EXPECT_TRUE(openDuringCheck);
    EXPECT_EQ(Wizard().result(), QDialog::Rejected);
    EXPECT_FALSE(Wizard().isVisible());
}

TEST_F(UpdateWizardTest, NewsAndLicenceOpenInATextViewer) {
    QString opened;
    // Replaces the viewer launcher, so the test only records which file would be opened.
    Wizard().OpenTextFile = [&](const QUrl& file) {
        opened = file.toLocalFile();
        return true;
    };
    Next();
    for (const char* name : {"NewsText", "LicenceText"}) {
        SCOPED_TRACE(name);
        auto* text = Child<QPlainTextEdit>(name);
        // The accented letters check that the exported file is UTF-8 and matches the text exactly.
        text->setPlainText(QStringLiteral("Testo di %1 con àèìòù").arg(name));
        auto* view = text->findChild<QAction*>();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->text(), "View in Notepad");
        // Emits the signal a right click would, and the popup menu that opens must offer the same
        // action.
        emit text->customContextMenuRequested(QPoint(5, 5));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->actions().contains(view));
        // The menu is closed before triggering, so no popup is left open for the next name.
        menu->close();
        opened.clear();
        view->trigger();
        ASSERT_TRUE(opened.endsWith(".txt")) << opened.toStdString();
        QFile file(opened);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()), text->toPlainText());
        // Each exported file is removed once read.
        file.remove();
    }
}

} // namespace
