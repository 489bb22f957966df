// The FTP upload against the laboratory stand-in's drop box: the commands the server receives,
// what it holds afterwards, how refusals, a cancel, dropped connections and a wrong or missing
// SIZE end an upload, and that the window's events run meanwhile, also while the server is silent.

#include "Errors.h"
#include "FailureOf.h"
#include "FtpUpload.h"
#include "LabSim.h"
#include "WindowThread.h"
#include "WindowTicks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace {

// Package 2 of the stand-in gets a password with Windows-1252 letters; package 1 keeps the
// default one.
const QString Password2 = QStringLiteral("caff\u00e8 \u20ac50!");

class FtpUploadTest : public ::testing::Test {
protected:
    static inline QTemporaryDir* Setup = nullptr;
    static inline LabSim* Lab = nullptr;

    static void SetUpTestSuite() {
        Setup = new QTemporaryDir();
        QFile packages(Setup->filePath(QStringLiteral("packages.json")));
        packages.open(QIODevice::WriteOnly);
        packages.write(
            QStringLiteral("[{\"id\": 1}, {\"id\": 2, \"ftpPass\": \"%1\"}]").arg(Password2).toUtf8());
        packages.close();
        Lab = new LabSim({QStringLiteral("--packages"), packages.fileName()});
    }
    static void TearDownTestSuite() {
        delete Lab;
        Lab = nullptr;
        delete Setup;
        Setup = nullptr;
    }

    QTemporaryDir Local;
    qsizetype LogStart = 0;
    std::unique_ptr<TFtpUpload> Upload;
    std::vector<std::int64_t> Begins;
    std::vector<std::int64_t> Progress;
    // Heard with every progress report, on the window's thread.
    std::function<void(std::int64_t done)> OnProgress;

    void SetUp() override {
        SetProgramQuitting(false);
        Lab->clearFaults();
        LogStart = Lab->requestLog().size();
        for (const QString& name : QDir(Lab->dropBoxDir()).entryList(QDir::Files))
            QFile::remove(Lab->dropBoxDir() + name);
    }
    void TearDown() override { SetProgramQuitting(false); }

    // A new upload whose signals the test hears, as the send module hears them.
    TFtpUpload& Prepare(const TFtpTarget& target, const QString& archive,
                        TFtpUpload::TOptions options = FastOptions()) {
        Upload = std::make_unique<TFtpUpload>(target, archive, options);
        QObject::connect(Upload.get(), &TTransfer::Begun, Upload.get(),
                         [this](qint64 total) { Begins.push_back(total); });
        QObject::connect(Upload.get(), &TTransfer::Progressed, Upload.get(), [this](qint64 done, qint64) {
            Progress.push_back(done);
            if (OnProgress)
                OnProgress(done);
        });
        return *Upload;
    }
    // One whole upload: started, then waited for; raises as the transfer ended.
    void Run(const TFtpTarget& target, const QString& archive) { Prepare(target, archive).Execute(); }

    static TFtpUpload::TOptions FastOptions() {
        TFtpUpload::TOptions options;
        options.ConnectTimeoutSeconds = 5;
        options.ReplyTimeoutSeconds = 10;
        options.StallTimeoutSeconds = 5;
        options.FirstRetryPause = std::chrono::milliseconds(50);
        return options;
    }

    static TFtpTarget Target(const QString& path = QStringLiteral("/ordini")) {
        return {QStringLiteral("127.0.0.1:%1").arg(Lab->ftpPort()), QStringLiteral("pacchetto001"),
                QStringLiteral("deposito001"), path};
    }

    // An archive whose bytes differ from position to position, so that a lost, doubled or
    // misplaced part shows.
    QString Archive(qint64 size, const QString& name = QStringLiteral("anna_20240102030405.ord")) const {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((static_cast<quint32>(i) * 2654435761u) >> 24);
        const QString path = Local.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray Contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The FTP commands of this test, in order.
    QList<LabRequest> Commands() const {
        QList<LabRequest> commands;
        for (const LabRequest& entry : Lab->requestLog().mid(LogStart))
            if (entry.protocol == QLatin1String("ftp"))
                commands.append(entry);
        return commands;
    }
    // The arguments of this test's commands with that verb, in order.
    QStringList Arguments(const char* verb) const {
        QStringList arguments;
        for (const LabRequest& command : Commands())
            if (command.method == QLatin1String(verb))
                arguments << command.path;
        return arguments;
    }
    QStringList Verbs() const {
        QStringList verbs;
        for (const LabRequest& command : Commands())
            verbs << command.method;
        return verbs;
    }
};

TEST_F(FtpUploadTest, ArchiveLandsWholeThroughOneCwdInActiveBinaryMode) {
    const QString archive = Archive(700001);
    Run(Target(), archive);

    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
    EXPECT_EQ(Upload->State(), TFtpUpload::TState::Done);
    const QStringList verbs = Verbs();
    EXPECT_TRUE(verbs.contains(QStringLiteral("EPRT")) || verbs.contains(QStringLiteral("PORT")))
        << verbs.join(' ').toStdString();
    for (const char* never : {"PASV", "EPSV", "MKD", "LIST", "NLST", "MLSD", "APPE", "REST"})
        EXPECT_FALSE(verbs.contains(QLatin1String(never))) << never;
    EXPECT_EQ(verbs.count(QStringLiteral("USER")), 1);
    const QString name = QStringLiteral("anna_20240102030405.ord");
    EXPECT_EQ(Arguments("CWD"), QStringList{QStringLiteral("/ordini")});
    EXPECT_EQ(Arguments("TYPE"), QStringList{QStringLiteral("I")});
    EXPECT_EQ(Arguments("STOR"), QStringList{name}) << "the bare name, no folder";
    EXPECT_EQ(Arguments("SIZE"), QStringList{name});
    EXPECT_EQ(Arguments("PASS"), QStringList{QStringLiteral("******")}) << "the stand-in logs no password";
    EXPECT_LT(verbs.indexOf(QStringLiteral("CWD")), verbs.indexOf(QStringLiteral("STOR")));
    EXPECT_LT(verbs.indexOf(QStringLiteral("STOR")), verbs.indexOf(QStringLiteral("SIZE")))
        << "the size is checked after the upload";

    EXPECT_EQ(Begins, std::vector<std::int64_t>{700001});
    ASSERT_FALSE(Progress.empty());
    EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
    EXPECT_EQ(Progress.back(), 700001);
}

TEST_F(FtpUploadTest, PasswordGoesAsWindows1252Bytes) {
    TFtpTarget target = Target();
    target.User = QStringLiteral("pacchetto002");
    target.Password = Password2;
    const QString archive = Archive(1000);
    Run(target, archive);
    EXPECT_EQ(Contents(Lab->dropBoxDir(2) + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
}

// Entering the folder: the path goes as given in one CWD; only 200 and 250 go on, any other
// reply fails with the server's own text and nothing is stored.
struct FolderCase {
    const char* name;
    const char* path;
    QJsonObject fault;
    std::optional<QString> failure;
    const char* landsIn; // below the user's FTP home; nullptr when refused
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpFolderTest : public FtpUploadTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FtpFolderTest, OneCwdWithThePathAsGiven) {
    const FolderCase& c = GetParam();
    if (!c.fault.isEmpty())
        Lab->setFault(QStringLiteral("ftp"), c.fault);
    const QString archive = Archive(5000);
    const std::optional<QString> failure = Failure([&] { Run(Target(QString::fromUtf8(c.path)), archive); });

    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(Arguments("CWD"), QStringList{QString::fromUtf8(c.path)});
    EXPECT_EQ(Verbs().contains(QStringLiteral("STOR")), !c.failure.has_value());
    const QString home = Lab->dataDir() + QStringLiteral("ftp/pacchetto001/");
    for (const QString& folder : {QStringLiteral("ordini/"), QString()}) {
        const QString landed = home + folder + QStringLiteral("anna_20240102030405.ord");
        EXPECT_EQ(QFile::exists(landed), c.landsIn && folder == QLatin1String(c.landsIn))
            << landed.toStdString();
        QFile::remove(landed);
    }
    if (c.failure) {
        EXPECT_TRUE(Begins.empty() && Progress.empty()) << "no data transfer began";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpFolderTest,
    ::testing::Values(
        FolderCase{"absolute", "/ordini", {}, std::nullopt, "ordini/"},
        FolderCase{"relative", "ordini", {}, std::nullopt, "ordini/"},
        // This server answers an empty CWD with 250 and stays in the home folder.
        FolderCase{"empty", "", {}, std::nullopt, ""},
        FolderCase{"missing", "/manca", {}, QStringLiteral("No such file or directory."), nullptr},
        FolderCase{"refusedWithText",
                   "/ordini",
                   {{QStringLiteral("refuseCwd"),
                     QStringLiteral("Deposito chiuso per inventario, riprovare pi\u00f9 tardi")}},
                   QStringLiteral("Deposito chiuso per inventario, riprovare pi\u00f9 tardi"),
                   nullptr}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Failures that end the upload at once: another attempt would meet the same answer.
struct RefusalCase {
    const char* name;
    QJsonObject fault;
    const char* password;
    const char* host;     // nullptr: the stand-in; "closed": a port nobody listens on; else as given
    const char* storedAs; // a folder of that name in the drop box stands in the way of the file
    const char* message;  // the start of the message; "%1" is the host as "127.0.0.1:port"
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpRefusalTest : public FtpUploadTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FtpRefusalTest, EndsAtOnceWithTheServersWords) {
    const RefusalCase& c = GetParam();
    if (!c.fault.isEmpty())
        Lab->setFault(QStringLiteral("ftp"), c.fault);
    TFtpTarget target = Target();
    target.Password = QString::fromUtf8(c.password);
    if (c.host && qstrcmp(c.host, "closed") == 0) {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        target.Host = QStringLiteral("127.0.0.1:%1").arg(gone.serverPort());
    } else if (c.host) {
        target.Host = QString::fromUtf8(c.host);
    }
    const QString name = QStringLiteral("blocco.ord");
    if (c.storedAs) {
        ASSERT_TRUE(QDir().mkpath(Lab->dropBoxDir() + QString::fromUtf8(c.storedAs)));
    }
    const std::optional<QString> failure = Failure([&] { Run(target, Archive(20000, name)); });
    if (c.storedAs)
        QDir(Lab->dropBoxDir() + QString::fromUtf8(c.storedAs)).removeRecursively();

    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(QString::fromUtf8(c.message).replace(QStringLiteral("%1"), target.Host)))
        << failure->toStdString();
    EXPECT_LE(Verbs().count(QStringLiteral("USER")), 1) << "no second attempt";
    EXPECT_FALSE(Verbs().contains(QStringLiteral("DELE")));
    EXPECT_EQ(Upload->State(), TFtpUpload::TState::Failed);
    EXPECT_FALSE(QFileInfo(Lab->dropBoxDir() + name).isFile());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpRefusalTest,
    ::testing::Values(
        RefusalCase{"loginSwitch",
                    {{QStringLiteral("refuseLogin"), true}},
                    "deposito001",
                    nullptr,
                    nullptr,
                    "Accesso al server FTP %1 rifiutato: Login refused."},
        RefusalCase{"wrongPassword",
                    {},
                    "sbagliata",
                    nullptr,
                    nullptr,
                    "Accesso al server FTP %1 rifiutato: Authentication failed."},
        RefusalCase{
            "closedPort", {}, "deposito001", "closed", nullptr, "Impossibile connettersi al server FTP %1: "},
        RefusalCase{"badPort",
                    {},
                    "deposito001",
                    "127.0.0.1:99999",
                    nullptr,
                    "Indirizzo del server FTP non valido: \"%1\""},
        // A line break would smuggle a command of its own onto the control connection.
        RefusalCase{"lineBreakInPassword",
                    {},
                    "deposito001\r\nDELE blocco.ord",
                    nullptr,
                    nullptr,
                    "Dati di accesso al server FTP non validi: la password contiene un a capo"},
        RefusalCase{"storeRefused",
                    {},
                    "deposito001",
                    nullptr,
                    "blocco.ord",
                    "Il server FTP %1 ha rifiutato il file blocco.ord: "}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A cancel from the progress report and the program's end both stop a running upload at once,
// without another attempt; the server keeps no more than a part, and the next upload works.
struct StopCase {
    const char* name;
    bool quit; // the program quits instead of the user cancelling
    const char* message;
    TFtpUpload::TState state;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpStopTest : public FtpUploadTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FtpStopTest, StopsAtAThirdAndTheNextUploadWorks) {
    const StopCase& c = GetParam();
    constexpr qint64 Size = 600000;
    Lab->setFault(QStringLiteral("ftp"),
                  {{QStringLiteral("slowUpload"), 300000}, {QStringLiteral("times"), 1}});
    const QString archive = Archive(Size);
    std::int64_t stoppedAt = -1;
    OnProgress = [&](std::int64_t done) {
        if (stoppedAt < 0 && done >= Size / 3) {
            stoppedAt = done;
            if (c.quit)
                SetProgramQuitting(true);
            else
                Upload->Cancel();
        }
    };
    bool cancelled = false;
    std::optional<QString> failure;
    try {
        Run(Target(), archive);
    } catch (const ECancelled& error) {
        cancelled = true;
        failure = error.Message();
    } catch (const EError& error) {
        failure = error.Message();
    }
    SetProgramQuitting(false);

    EXPECT_EQ(failure, std::optional<QString>(QString::fromUtf8(c.message)));
    EXPECT_EQ(cancelled, !c.quit) << "only a cancel raises ECancelled";
    EXPECT_EQ(Upload->State(), c.state);
    EXPECT_GE(stoppedAt, Size / 3);
    EXPECT_LT(Progress.back(), Size) << "the upload stopped before its end";
    const QString landed = Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord");
    EXPECT_LT(QFileInfo(landed).size(), Size);
    EXPECT_EQ(Verbs().count(QStringLiteral("USER")), 1) << "a stop is never retried";

    OnProgress = nullptr;
    Run(Target(), archive);
    EXPECT_EQ(Contents(landed), Contents(archive));
    EXPECT_EQ(Upload->State(), TFtpUpload::TState::Done);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpStopTest,
    ::testing::Values(StopCase{"cancel", false, "Invio annullato dall'utente", TFtpUpload::TState::Cancelled},
                      StopCase{"quit", true, "Trasferimento interrotto: il programma si sta chiudendo",
                               TFtpUpload::TState::Failed}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(FtpUploadTest, DroppedConnectionResumesFromWhatTheServerHolds) {
    constexpr qint64 Size = 3000000;
    constexpr qint64 Drop = 1000000;
    Lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("dropAfter"), Drop}, {QStringLiteral("times"), 1}});
    const QString archive = Archive(Size);
    Run(Target(), archive);

    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
    EXPECT_EQ(Verbs().count(QStringLiteral("USER")), 2);
    EXPECT_EQ(Arguments("CWD"), (QStringList{QStringLiteral("/ordini"), QStringLiteral("/ordini")}));
    // The second connection asks how much arrived and appends the rest.
    const QStringList verbs = Verbs();
    const qsizetype second = verbs.lastIndexOf(QStringLiteral("USER"));
    const QStringList resumed = verbs.mid(second);
    ASSERT_TRUE(resumed.contains(QStringLiteral("SIZE")) && resumed.contains(QStringLiteral("APPE")))
        << verbs.join(' ').toStdString();
    EXPECT_LT(resumed.indexOf(QStringLiteral("SIZE")), resumed.indexOf(QStringLiteral("APPE")));
    EXPECT_FALSE(resumed.contains(QStringLiteral("STOR")));

    // Progress goes back at most once, at the drop, and then not below what the server held.
    EXPECT_EQ(Begins, std::vector<std::int64_t>{Size});
    ASSERT_FALSE(Progress.empty());
    int setbacks = 0;
    for (std::size_t i = 1; i < Progress.size(); ++i) {
        if (Progress[i] < Progress[i - 1]) {
            ++setbacks;
            EXPECT_GE(Progress[i], Drop);
        }
    }
    EXPECT_LE(setbacks, 1);
    EXPECT_EQ(Progress.back(), Size);
}

TEST_F(FtpUploadTest, ConnectionDroppedOnEveryAttemptFailsAfterThree) {
    Lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("dropAfter"), 100000}});
    const std::optional<QString> failure = Failure([&] { Run(Target(), Archive(1000000)); });

    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(
        QStringLiteral("Errore di comunicazione con il server FTP 127.0.0.1:%1: ").arg(Lab->ftpPort())))
        << failure->toStdString();
    const QStringList verbs = Verbs();
    EXPECT_EQ(verbs.count(QStringLiteral("USER")), 3);
    EXPECT_EQ(verbs.count(QStringLiteral("STOR")), 1);
    EXPECT_EQ(verbs.count(QStringLiteral("APPE")), 2);
    EXPECT_EQ(Upload->State(), TFtpUpload::TState::Failed);
}

// The check after the upload: a size that differs fails, a server without SIZE passes.
struct VerifyCase {
    const char* name;
    QJsonObject fault;
    std::optional<QString> failure;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpVerifyTest : public FtpUploadTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(FtpVerifyTest, SizeAfterTheUploadDecides) {
    const VerifyCase& c = GetParam();
    Lab->setFault(QStringLiteral("ftp"), c.fault);
    const QString archive = Archive(40000);
    EXPECT_EQ(Failure([&] { Run(Target(), archive); }), c.failure);
    EXPECT_EQ(Upload->State(), c.failure ? TFtpUpload::TState::Failed : TFtpUpload::TState::Done);
    EXPECT_EQ(Verbs().count(QStringLiteral("USER")), 1) << "a verification is not retried";
    EXPECT_EQ(Arguments("SIZE"), QStringList{QStringLiteral("anna_20240102030405.ord")});
    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpVerifyTest,
    ::testing::Values(VerifyCase{"wrongSize",
                                 {{QStringLiteral("wrongSize"), 7}},
                                 QStringLiteral("Il file ricevuto dal server (40007 byte) non corrisponde "
                                                "all'archivio inviato (40000 byte)")},
                      VerifyCase{"noSize", {{QStringLiteral("noSize"), true}}, std::nullopt}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

TEST_F(FtpUploadTest, WindowStaysAliveDuringASlowUpload) {
    constexpr qint64 Size = 400000;
    Lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("slowUpload"), 200000}});
    const QString archive = Archive(Size);
    const TWatchedCall watched = WatchTicks([&] { Run(Target(), archive); });

    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
    EXPECT_GE(watched.Duration, std::chrono::milliseconds(1000)) << "the upload was slowed down";
    // Events run at least every 50 ms; the bound leaves room for a slow (sanitizer) build.
    EXPECT_LT(watched.LargestGap, std::chrono::milliseconds(100)) << watched.Ticks << " ticks";
    EXPECT_GT(Progress.size(), 10u) << "progress came on many turns of the wait";
}

// A server that goes silent at any step of the upload: the window's timers keep firing on
// schedule while the upload waits for it, and a cancel ends the upload within a second, with
// nothing more sent (no second attempt, no other command after the silence).
struct SilentCase {
    const char* name;
    const char* silent; // the stand-in's switch: where the server stops answering
    qint64 size;
    const char* lastVerb; // the last command the server heard
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpSilentTest : public FtpUploadTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(FtpSilentTest, WindowKeepsItsEventsAndACancelEndsTheUploadWithinASecond) {
    using namespace std::chrono;
    const SilentCase& c = GetParam();
    Lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("silent"), QString::fromUtf8(c.silent)}});
    // Time-outs far beyond the test: only the cancel can end this upload.
    TFtpUpload::TOptions patient = FastOptions();
    patient.ReplyTimeoutSeconds = 120;
    patient.StallTimeoutSeconds = 120;
    TFtpUpload& upload = Prepare(Target(), Archive(c.size), patient);

    steady_clock::time_point cancelledAt;
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        cancelledAt = steady_clock::now();
        upload.Cancel();
    });
    upload.Start();
    cancel.start(1500); // the server has long gone silent by then
    bool cancelled = false;
    const TWatchedCall watched = WatchTicks([&] {
        try {
            upload.WaitForOutcome();
        } catch (const ECancelled&) {
            cancelled = true;
        } catch (const EError& error) {
            ADD_FAILURE() << "failed instead of cancelled: " << error.Message().toStdString();
        }
    });
    const auto took = duration_cast<milliseconds>(steady_clock::now() - cancelledAt);

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(upload.State(), TFtpUpload::TState::Cancelled);
    EXPECT_LT(took, milliseconds(1000)) << "from the cancel to the upload's end";
    EXPECT_LT(watched.LargestGap, milliseconds(100)) << watched.Ticks << " ticks";
    EXPECT_GE(watched.Ticks, 100) << "the 10 ms timer kept firing through the silence";
    const QStringList verbs = Verbs();
    EXPECT_EQ(verbs.count(QStringLiteral("USER")), 1) << "a cancel is never retried";
    EXPECT_EQ(verbs.last(), QLatin1String(c.lastVerb)) << verbs.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpSilentTest,
                         ::testing::Values(SilentCase{"afterStart", "afterStart", 8000000, "STOR"},
                                           SilentCase{"afterData", "afterData", 100000, "STOR"},
                                           SilentCase{"onSize", "size", 100000, "SIZE"}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
