// The FTP upload against the laboratory stand-in's drop box: the commands the server receives,
// what it holds afterwards, how refusals, a cancel, dropped connections and a wrong or missing
// SIZE end an upload, how every session is closed, that a name the drop box holds already is
// left alone, that a server which cannot connect back gets the upload in passive mode, that
// every failure says what the server answered or a plain sentence, and that the window's events
// run meanwhile, also while the server is silent.

#include "FailureOf.h"
#include "LabSim.h"
#include "LogCapture.h"
#include "core/Errors.h"
#include "core/SafeFiles.h"
#include "core/WindowThread.h"
#include "server/FtpUpload.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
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

// The cases of the tables below print as their names.
template <class TCase>
requires requires(const TCase& c) {
    std::string(c.name);
}
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.name;
}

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
    qsizetype RecordStart = 0;
    std::unique_ptr<TFtpUpload> Upload;
    std::vector<std::int64_t> Begins;
    std::vector<std::int64_t> Progress;
    // Heard with every progress report, on the window's thread.
    std::function<void(std::int64_t done)> OnProgress;

    void SetUp() override {
        SetProgramQuitting(false);
        Lab->clearFaults();
        LogStart = Lab->requestLog().size();
        RecordStart = UploadRecordLines().size();
        for (const QString& name : QDir(Lab->dropBoxDir()).entryList(QDir::Files))
            QFile::remove(Lab->dropBoxDir() + name);
    }
    void TearDown() override { SetProgramQuitting(false); }

    // Sets the stand-in's FTP switch; an empty one leaves it clear.
    static void SetFtpFault(const QJsonObject& fault) {
        if (!fault.isEmpty())
            Lab->setFault(QStringLiteral("ftp"), fault);
    }

    // A new upload whose signals the test hears, as the send module hears them.
    TFtpUpload& Prepare(const TFtpTarget& target, const QString& archive,
                        TFtpUpload::TOptions options = FastOptions()) {
        const QFileInfo file(archive);
        Upload = std::make_unique<TFtpUpload>(
            target, archive, TFolder::Open(file.absolutePath()).IdentityOf(file.fileName()), options);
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
    // This test's SIZE and STOR commands in order, as "SIZE STOR SIZE".
    QString SizeAndStore() const {
        QStringList verbs = Verbs();
        verbs.removeIf([](const QString& verb) { return verb != "SIZE" && verb != "STOR"; });
        return verbs.join(' ');
    }
    // The commands of this test, one list per FTP session (each begins with its USER).
    QList<QStringList> Sessions() const {
        QList<QStringList> sessions;
        for (const QString& verb : Verbs()) {
            if (verb == QLatin1String("USER") || sessions.isEmpty())
                sessions.append(QStringList());
            sessions.last() << verb;
        }
        return sessions;
    }
    // Every session of this test ended with exactly one QUIT, after everything else.
    void ExpectEverySessionEndsWithOneQuit() const {
        for (const QStringList& session : Sessions()) {
            EXPECT_EQ(session.count(QStringLiteral("QUIT")), 1) << session.join(' ').toStdString();
            EXPECT_EQ(session.last(), QLatin1String("QUIT")) << session.join(' ').toStdString();
        }
    }

    static QList<QByteArray> UploadRecordLines() {
        QFile file(Lab->dataDir() + QStringLiteral("ftp-uploads.jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // How the stand-in saw this test's uploads end ("complete", "aborted", ...), in order.
    QStringList UploadOutcomes() const {
        QStringList outcomes;
        for (const QByteArray& line : UploadRecordLines().mid(RecordStart))
            outcomes << QJsonDocument::fromJson(line).object().value(QStringLiteral("outcome")).toString();
        return outcomes;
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
    EXPECT_EQ(Arguments("SIZE"), (QStringList{name, name}));
    EXPECT_EQ(Arguments("PASS"), QStringList{QStringLiteral("******")}) << "the stand-in logs no password";
    EXPECT_LT(verbs.indexOf(QStringLiteral("CWD")), verbs.indexOf(QStringLiteral("STOR")));
    EXPECT_LT(verbs.indexOf(QStringLiteral("TYPE")), verbs.indexOf(QStringLiteral("SIZE")))
        << "the name is asked for in binary mode";
    EXPECT_LT(verbs.indexOf(QStringLiteral("SIZE")), verbs.indexOf(QStringLiteral("STOR")))
        << "whether the name is free, before the upload";
    EXPECT_LT(verbs.indexOf(QStringLiteral("STOR")), verbs.lastIndexOf(QStringLiteral("SIZE")))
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

class FtpFolderTest : public FtpUploadTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FtpFolderTest, OneCwdWithThePathAsGiven) {
    const FolderCase& c = GetParam();
    SetFtpFault(c.fault);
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

class FtpRefusalTest : public FtpUploadTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FtpRefusalTest, EndsAtOnceWithTheServersWords) {
    const RefusalCase& c = GetParam();
    SetFtpFault(c.fault);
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
                    "Accesso al server FTP %1 rifiutato: 530 Login refused."},
        RefusalCase{"wrongPassword",
                    {},
                    "sbagliata",
                    nullptr,
                    nullptr,
                    "Accesso al server FTP %1 rifiutato: 530 Authentication failed."},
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

// A cancel from the progress report and the program's end both stop a running upload within a
// second, without another attempt: the server hears ABOR while the data flows (and records the
// upload as aborted, not as a whole file), then QUIT; it keeps no more than a part, and the next
// upload works.
struct StopCase {
    const char* name;
    bool quit; // the program quits instead of the user cancelling
    const char* message;
    TFtpUpload::TState state;
};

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
    const QStringList verbs = Verbs();
    EXPECT_EQ(verbs.count(QStringLiteral("USER")), 1) << "a stop is never retried";
    EXPECT_EQ(verbs.mid(verbs.indexOf(QStringLiteral("STOR")) + 1),
              (QStringList{QStringLiteral("ABOR"), QStringLiteral("QUIT")}))
        << verbs.join(' ').toStdString();
    EXPECT_EQ(UploadOutcomes(), QStringList{QStringLiteral("aborted")});

    // The cut archive keeps its name in the drop box; the next send goes under the next
    // second's name.
    OnProgress = nullptr;
    const QString next = Archive(Size, QStringLiteral("anna_20240102030406.ord"));
    Run(Target(), next);
    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030406.ord")), Contents(next));
    EXPECT_EQ(Upload->State(), TFtpUpload::TState::Done);
    EXPECT_EQ(UploadOutcomes(), (QStringList{QStringLiteral("aborted"), QStringLiteral("complete")}));
    ExpectEverySessionEndsWithOneQuit();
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

// A server that cannot open the data connection in active mode (it refuses the port, or never
// connects to it): the same attempt goes again, on a new connection, in passive mode. The
// customer sees no retry, the log says why, and the archive lands whole.
struct FallbackCase {
    const char* name;
    QJsonObject fault;
    const char* activeEnd; // the last two commands of the session in active mode
    const char* logged;    // the reason the log gives
};

class FtpFallbackTest : public FtpUploadTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FtpFallbackTest, TheSameAttemptGoesAgainInPassiveMode) {
    const FallbackCase& c = GetParam();
    SetFtpFault(c.fault);
    TFtpUpload::TOptions options = FastOptions();
    options.AcceptTimeout = std::chrono::milliseconds(1000);
    const QString archive = Archive(300000);
    TLogCapture log;
    TFtpUpload& upload = Prepare(Target(), archive, options);
    int retries = 0;
    QObject::connect(&upload, &TTransfer::Retrying, &upload, [&retries] { ++retries; });
    upload.Execute();

    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
    EXPECT_TRUE(upload.FellBackToPassive());
    EXPECT_EQ(retries, 0) << "the customer sees no retry";
    EXPECT_EQ(UploadOutcomes(), QStringList{QStringLiteral("complete")});
    const QList<QStringList> sessions = Sessions();
    ASSERT_EQ(sessions.size(), 2) << Verbs().join(' ').toStdString();
    EXPECT_EQ(sessions[0].mid(sessions[0].size() - 2).join(' '), QLatin1String(c.activeEnd))
        << sessions[0].join(' ').toStdString();
    const QStringList& passive = sessions[1];
    EXPECT_TRUE(passive.contains(QStringLiteral("EPSV"))) << passive.join(' ').toStdString();
    EXPECT_FALSE(passive.contains(QStringLiteral("EPRT")) || passive.contains(QStringLiteral("PORT")));
    EXPECT_EQ(passive.count(QStringLiteral("STOR")), 1);
    EXPECT_LT(passive.indexOf(QStringLiteral("SIZE")), passive.indexOf(QStringLiteral("STOR")))
        << "nothing was stored in active mode: the name is still asked for";
    const QStringList fallback =
        log.Starting(QStringLiteral("vantomir.server: ftp: no data connection in active mode"));
    ASSERT_EQ(fallback.size(), 1);
    EXPECT_TRUE(fallback.first().contains(QLatin1String(c.logged))) << fallback.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpFallbackTest,
                         ::testing::Values(FallbackCase{"portRefused",
                                                        {{QStringLiteral("refuseActive"), true}},
                                                        "PORT QUIT",
                                                        "500 Active mode not allowed."},
                                           FallbackCase{"noConnectBack",
                                                        {{QStringLiteral("noConnectBack"), true}},
                                                        "STOR QUIT",
                                                        "no connection from the server within 1000 ms"}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FtpUploadTest, AnUploadToldToBePassiveAsksForNoPort) {
    SetFtpFault({{QStringLiteral("refuseActive"), true}});
    TFtpUpload::TOptions options = FastOptions();
    options.Passive = true;
    const QString archive = Archive(50000);
    Prepare(Target(), archive, options).Execute();

    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
    EXPECT_FALSE(Upload->FellBackToPassive());
    const QStringList verbs = Verbs();
    EXPECT_EQ(Sessions().size(), 1) << verbs.join(' ').toStdString();
    EXPECT_TRUE(verbs.contains(QStringLiteral("EPSV")));
    EXPECT_FALSE(verbs.contains(QStringLiteral("EPRT")) || verbs.contains(QStringLiteral("PORT")));
}

// Neither mode gets a data connection: the upload fails after one try in each, with the
// server's own refusal of passive mode (another attempt would meet the same refusal).
TEST_F(FtpUploadTest, RefusedInBothModesFailsWithTheServersReply) {
    SetFtpFault({{QStringLiteral("refuseActive"), true},
                 {QStringLiteral("refusePassive"), QStringLiteral("Modo passivo non disponibile.")}});
    const std::optional<QString> failure = Failure([&] { Run(Target(), Archive(20000)); });

    EXPECT_EQ(failure,
              QStringLiteral("Impossibile aprire la connessione dati con il server FTP 127.0.0.1:%1: "
                             "500 Modo passivo non disponibile.")
                  .arg(Lab->ftpPort()))
        << failure.value_or(QString()).toStdString();
    EXPECT_EQ(Upload->State(), TFtpUpload::TState::Failed);
    EXPECT_TRUE(Upload->FellBackToPassive());
    const QList<QStringList> sessions = Sessions();
    ASSERT_EQ(sessions.size(), 2) << "one session in each mode, no retry";
    EXPECT_TRUE(sessions[1].contains(QStringLiteral("EPSV")) && sessions[1].contains(QStringLiteral("PASV")))
        << "EPSV, then PASV: " << sessions[1].join(' ').toStdString();
    EXPECT_FALSE(Verbs().contains(QStringLiteral("STOR")));
    ExpectEverySessionEndsWithOneQuit();
}

// Every failure names the server and gives its last reply line, or else says what happened in
// plain words: never a remark of the FTP library's own.
struct MessageCase {
    const char* name;
    QJsonObject fault;
    bool closedPort;     // the host is a port nobody listens on
    const char* message; // "%1" is the server as "127.0.0.1:port"
    bool network;        // a broken or unreachable connection, which the send page words itself
    // What the message may say instead where two ends race (the server's reply to the data
    // command against the client's own sight of the data connection's reset).
    const char* orMessage = nullptr;
};

class FtpMessageTest : public FtpUploadTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(FtpMessageTest, SaysWhatTheServerAnsweredOrWhatHappened) {
    const MessageCase& c = GetParam();
    SetFtpFault(c.fault);
    TFtpTarget target = Target();
    QTcpServer gone;
    if (c.closedPort) {
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        target.Host = QStringLiteral("127.0.0.1:%1").arg(gone.serverPort());
        gone.close();
    }
    TFtpUpload::TOptions options = FastOptions();
    options.Attempts = 1;
    options.ReplyTimeoutSeconds = 2;
    std::optional<QString> failure;
    bool network = false;
    try {
        Prepare(target, Archive(300000), options).Execute();
    } catch (const ETransportError& error) {
        failure = error.Message();
        network = true;
    } catch (const EError& error) {
        failure = error.Message();
    }

    ASSERT_TRUE(failure);
    QStringList accepted{QString::fromUtf8(c.message).arg(target.Host)};
    if (c.orMessage)
        accepted << QString::fromUtf8(c.orMessage).arg(target.Host);
    EXPECT_TRUE(accepted.contains(*failure)) << failure->toStdString();
    EXPECT_EQ(network, c.network) << failure->toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpMessageTest,
    ::testing::Values(
        MessageCase{
            "connectionRefused",
            {},
            true,
            "Impossibile connettersi al server FTP %1: connessione rifiutata o server irraggiungibile",
            true},
        MessageCase{"fileRefused",
                    {{QStringLiteral("refuseStor"), QStringLiteral("Deposito pieno.")}},
                    false,
                    "Il server FTP %1 ha rifiutato il file anna_20240102030405.ord: 553 Deposito pieno.",
                    false},
        MessageCase{
            "silentServer",
            {{QStringLiteral("silent"), QStringLiteral("size")}},
            false,
            "Il server FTP %1 non risponde, tempo di attesa scaduto: nessuna risposta entro 2 secondi",
            true},
        MessageCase{"droppedConnection",
                    {{QStringLiteral("dropAfter"), 100000}},
                    false,
                    "Errore di comunicazione con il server FTP %1: 426 Connection closed; transfer aborted.",
                    true,
                    "Errore di comunicazione con il server FTP %1: la connessione si è interrotta"},
        // The server breaks off after the last byte: the client has sent everything and only
        // the server's 426 tells that the data connection broke.
        MessageCase{"droppedNearTheEnd",
                    {{QStringLiteral("dropAfter"), 300000}},
                    false,
                    "Errore di comunicazione con il server FTP %1: 426 Connection closed; transfer aborted.",
                    true,
                    "Errore di comunicazione con il server FTP %1: la connessione si è interrotta"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// The check after the upload: a size that differs fails, a server without SIZE passes.
struct VerifyCase {
    const char* name;
    QJsonObject fault;
    std::optional<QString> failure;
    const char* sizeAndStore; // the SIZE and STOR commands the server hears, in order
};

class FtpVerifyTest : public FtpUploadTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(FtpVerifyTest, SizeAfterTheUploadDecides) {
    const VerifyCase& c = GetParam();
    SetFtpFault(c.fault);
    const QString archive = Archive(40000);
    EXPECT_EQ(Failure([&] { Run(Target(), archive); }), c.failure);
    EXPECT_EQ(Upload->State(), c.failure ? TFtpUpload::TState::Failed : TFtpUpload::TState::Done);
    EXPECT_EQ(Verbs().count(QStringLiteral("USER")), 1) << "a verification is not retried";
    EXPECT_EQ(SizeAndStore(), QLatin1String(c.sizeAndStore));
    for (const QString& name : Arguments("SIZE"))
        EXPECT_EQ(name, QLatin1String("anna_20240102030405.ord"));
    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpVerifyTest,
    ::testing::Values(VerifyCase{"wrongSize",
                                 {{QStringLiteral("wrongSize"), 7}},
                                 QStringLiteral("Il file ricevuto dal server (40007 byte) non corrisponde "
                                                "all'archivio inviato (40000 byte)"),
                                 "SIZE STOR SIZE"},
                      VerifyCase{
                          "noSize", {{QStringLiteral("noSize"), true}}, std::nullopt, "SIZE STOR SIZE"}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// However a session ends, the server hears one QUIT as its last command: libcurl's after a
// success and after a wrong size, the upload's own after a refusal, a dropped data connection
// or a stall (where the data still flowed: ABOR first).
struct SessionEndCase {
    const char* name;
    QJsonObject fault;
    bool stall; // one attempt, and a stall time of a second
    bool fails;
    int sessions;
    const char* ending; // the last two commands the server hears
};

class FtpSessionEndTest : public FtpUploadTest, public ::testing::WithParamInterface<SessionEndCase> {};

TEST_P(FtpSessionEndTest, EverySessionEndsWithOneQuit) {
    const SessionEndCase& c = GetParam();
    SetFtpFault(c.fault);
    TFtpUpload::TOptions options = FastOptions();
    if (c.stall) {
        options.Attempts = 1;
        options.StallTimeoutSeconds = 1;
    }
    const QString archive = Archive(c.stall ? 8000000 : 200000);
    const std::optional<QString> failure = Failure([&] { Prepare(Target(), archive, options).Execute(); });

    EXPECT_EQ(failure.has_value(), c.fails) << failure.value_or(QString()).toStdString();
    EXPECT_EQ(Sessions().size(), c.sessions);
    ExpectEverySessionEndsWithOneQuit();
    const QStringList verbs = Verbs();
    EXPECT_EQ(verbs.mid(verbs.size() - 2).join(' '), QLatin1String(c.ending))
        << verbs.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpSessionEndTest,
    ::testing::Values(
        SessionEndCase{"success", {}, false, false, 1, "SIZE QUIT"},
        SessionEndCase{"loginRefused", {{QStringLiteral("refuseLogin"), true}}, false, true, 1, "PASS QUIT"},
        SessionEndCase{"cwdRefused", {{QStringLiteral("refuseCwd"), true}}, false, true, 1, "CWD QUIT"},
        SessionEndCase{"storRefused", {{QStringLiteral("refuseStor"), true}}, false, true, 1, "STOR QUIT"},
        SessionEndCase{"sizeMismatch", {{QStringLiteral("wrongSize"), 3}}, false, true, 1, "SIZE QUIT"},
        SessionEndCase{"droppedThenResumed",
                       {{QStringLiteral("dropAfter"), 100000}, {QStringLiteral("times"), 1}},
                       false,
                       false,
                       2,
                       "SIZE QUIT"},
        SessionEndCase{"stalled",
                       {{QStringLiteral("silent"), QStringLiteral("afterStart")}},
                       true,
                       true,
                       1,
                       "ABOR QUIT"}),
    [](const ::testing::TestParamInfo<SessionEndCase>& info) { return std::string(info.param.name); });

// Before its first STOR the upload asks whether the drop box holds a file of the archive's name
// (sent by another computer of the same customer in the same second): then it stores nothing
// and leaves that file alone. The deliberate repeat under the same name does not ask; a server
// without SIZE cannot tell, and the upload goes on.
struct NameCase {
    const char* name;
    bool present; // a file of the archive's name lies in the drop box before the upload
    bool checkName;
    QJsonObject fault;
    bool taken;
    const char* sizeAndStore; // the SIZE and STOR commands the server hears, in order
};

class FtpNameTest : public FtpUploadTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FtpNameTest, AFileOfTheNameIsLeftAlone) {
    const NameCase& c = GetParam();
    SetFtpFault(c.fault);
    const QString name = QStringLiteral("anna_20240102030405.ord");
    const QString remote = Lab->dropBoxDir() + name;
    const QByteArray earlier("the archive another computer sent in the same second");
    if (c.present) {
        QFile file(remote);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    TFtpUpload::TOptions options = FastOptions();
    options.CheckNameFree = c.checkName;
    const QString archive = Archive(30000, name);
    std::optional<QString> taken;
    const std::optional<QString> failure = Failure([&] {
        try {
            Prepare(Target(), archive, options).Execute();
        } catch (const ENameTaken& error) {
            taken = error.Message();
        }
    });

    EXPECT_EQ(failure, std::nullopt) << "no other failure";
    if (c.taken) {
        EXPECT_EQ(taken, QStringLiteral("Il server FTP 127.0.0.1:%1 contiene gi\u00e0 un file di nome %2: "
                                        "l'archivio non \u00e8 stato inviato")
                             .arg(Lab->ftpPort())
                             .arg(name));
        EXPECT_EQ(Upload->State(), TFtpUpload::TState::Failed);
        EXPECT_EQ(Contents(remote), earlier) << "the earlier file, untouched";
        EXPECT_TRUE(UploadOutcomes().isEmpty()) << "no upload began";
    } else {
        EXPECT_EQ(taken, std::nullopt);
        EXPECT_EQ(Contents(remote), Contents(archive));
    }
    EXPECT_EQ(SizeAndStore(), QLatin1String(c.sizeAndStore));
    for (const QString& asked : Arguments("SIZE"))
        EXPECT_EQ(asked, name);
    ExpectEverySessionEndsWithOneQuit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpNameTest,
    ::testing::Values(NameCase{"taken", true, true, {}, true, "SIZE"},
                      NameCase{"deliberateRepeat", true, false, {}, false, "STOR SIZE"},
                      // The first connection drops: the second one, knowing that the server has
                      // no SIZE, asks nothing and stores the whole file again.
                      NameCase{"serverWithoutSize",
                               false,
                               true,
                               {{QStringLiteral("noSize"), true},
                                {QStringLiteral("dropAfter"), 10000},
                                {QStringLiteral("times"), 2}},
                               false,
                               "SIZE STOR STOR"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(FtpUploadTest, WindowStaysAliveDuringASlowUpload) {
    constexpr qint64 Size = 400000;
    Lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("slowUpload"), 200000}});
    const QString archive = Archive(Size);
    // The window's own timer and the upload's progress both arrive as events of the window's
    // thread: a window that waited for the upload would get every report at once at its end,
    // with no tick between them. How long the window may go without its events is measured by
    // bench_send, not here.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    std::vector<int> ticksAtReport;
    OnProgress = [&](std::int64_t) { ticksAtReport.push_back(ticks); };
    timer.start();
    Run(Target(), archive);
    timer.stop();

    EXPECT_EQ(Contents(Lab->dropBoxDir() + QStringLiteral("anna_20240102030405.ord")), Contents(archive));
    EXPECT_GT(Progress.size(), 10u) << "progress came on many turns of the wait";
    std::size_t interleaved = 0; // reports with a tick since the one before
    for (std::size_t i = 1; i < ticksAtReport.size(); ++i)
        interleaved += ticksAtReport[i] > ticksAtReport[i - 1] ? 1 : 0;
    EXPECT_GE(interleaved, 5u) << "the window's timer kept firing between the reports";
}

// A server that goes silent at any step of the upload: the window keeps its events while the
// upload waits for it, and a cancel ends the upload, with nothing sent after the silence but
// the goodbye (no second attempt, no other command).
struct SilentCase {
    const char* name;
    const char* silent; // the stand-in's switch: where the server stops answering
    qint64 size;
    bool checkName;
    const char* silentOn; // the command the server heard last before the goodbye
    const char* goodbye;  // what the server hears after it
    // libcurl itself waits for the reply: the cancel may close the connection under it, and
    // then the server hears nothing more.
    bool libraryWaits;
};

class FtpSilentTest : public FtpUploadTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(FtpSilentTest, WindowKeepsItsEventsAndACancelEndsTheUpload) {
    const SilentCase& c = GetParam();
    Lab->setFault(QStringLiteral("ftp"), {{QStringLiteral("silent"), QString::fromUtf8(c.silent)}});
    // Time-outs far beyond the test: only the cancel can end this upload.
    TFtpUpload::TOptions patient = FastOptions();
    patient.ReplyTimeoutSeconds = 120;
    patient.StallTimeoutSeconds = 120;
    patient.CheckNameFree = c.checkName;
    TFtpUpload& upload = Prepare(Target(), Archive(c.size), patient);

    // The cancel is itself an event of the window's thread: it reaches the upload only if the
    // window keeps its events while the server is silent (the time-outs lie far beyond the
    // test). How soon a cancel ends a send is measured by bench_send.
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] { upload.Cancel(); });
    upload.Start();
    cancel.start(1500); // the server has long gone silent by then
    bool cancelled = false;
    try {
        upload.WaitForOutcome();
    } catch (const ECancelled&) {
        cancelled = true;
    } catch (const EError& error) {
        ADD_FAILURE() << "failed instead of cancelled: " << error.Message().toStdString();
    }

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(upload.State(), TFtpUpload::TState::Cancelled);
    const QStringList verbs = Verbs();
    EXPECT_EQ(verbs.count(QStringLiteral("USER")), 1) << "a cancel is never retried";
    const qsizetype silence = verbs.lastIndexOf(QLatin1String(c.silentOn));
    ASSERT_GE(silence, 0) << verbs.join(' ').toStdString();
    const QString goodbye = verbs.mid(silence + 1).join(' ');
    if (c.libraryWaits && goodbye.isEmpty())
        return;
    EXPECT_EQ(goodbye, QLatin1String(c.goodbye)) << verbs.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpSilentTest,
    ::testing::Values(SilentCase{"afterStart", "afterStart", 8000000, true, "STOR", "ABOR QUIT", false},
                      SilentCase{"afterData", "afterData", 100000, true, "STOR", "QUIT", true},
                      SilentCase{"onNameCheck", "size", 100000, true, "SIZE", "QUIT", false},
                      SilentCase{"onVerification", "size", 100000, false, "SIZE", "QUIT", true}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

} // namespace
