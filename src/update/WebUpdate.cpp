#include "update/WebUpdate.h"

#include "catalogue/CabReader.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SafeFiles.h"
#include "core/WindowThread.h"
#include "server/HttpTransport.h"
#include "server/TransferRate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The staging folder and its parts: the files as downloaded, the version being put in place,
// the files it replaced, and the journal of a put-in-place under way.
const QString StagingName = QStringLiteral(".aggiornamento");
const QString DownloadedName = QStringLiteral("scaricati");
const QString UnpackedName = QStringLiteral("estratti");
const QString NewName = QStringLiteral("nuovo");
const QString PreviousName = QStringLiteral("precedente");
const QString JournalName = QStringLiteral("in-corso");
// Beside the staging folder, never inside it: recovering clears the staging folder.
const QString LockName = StagingName + QStringLiteral(".lock");
const QByteArray JournalHeader = "VANTOMIR-INSTALL 1\n";

// The query waits at most this long for the server, both files together.
constexpr long QueryConnectSeconds = 5;
constexpr long QueryStallSeconds = 10;
constexpr qsizetype MaxSignatureBytes = 1024;
// A file of the update: an hour in all at most.
constexpr long FileConnectSeconds = 10;
constexpr long FileTotalSeconds = 3600;

// The update log is started afresh once it grows beyond this.
constexpr qint64 MaxLogBytes = 1 << 20;

// A relative name below the program folder, an absolute one as it is.
QString BelowProgramFolder(const QString& programFolder, const QString& name) {
    return QDir::isAbsolutePath(name) ? name : QDir::cleanPath(programFolder + name);
}

// The address of a file published beside the control file.
QString SiblingUrl(const QString& controlFileUrl, const QString& name) {
    const qsizetype slash = controlFileUrl.lastIndexOf(QLatin1Char('/'));
    return controlFileUrl.left(slash + 1) + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// Where a file of the update streams to: into its safe sink, hashed on the way, and refused
// from the first byte beyond its listed size.
class TUpdateFileDevice : public QIODevice {
public:
    TUpdateFileDevice(TSafeSink& sink, std::int64_t size)
        : FSink(sink), FSize(size), FHash(QCryptographicHash::Sha256) {
        open(QIODevice::WriteOnly);
    }
    bool isSequential() const override { return true; }
    bool Overflowed() const { return FOverflowed; }
    std::int64_t Received() const { return FReceived; }
    QByteArray Sha256() const { return FHash.result(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (size > FSize - FReceived) {
            FOverflowed = true;
            setErrorString(QStringLiteral("il file supera la dimensione prevista di %1 byte").arg(FSize));
            return -1;
        }
        if (FSink.write(data, size) != size) {
            setErrorString(FSink.errorString());
            return -1;
        }
        FHash.addData(QByteArrayView(data, size));
        FReceived += size;
        return size;
    }

private:
    TSafeSink& FSink;
    std::int64_t FSize;
    std::int64_t FReceived = 0;
    bool FOverflowed = false;
    QCryptographicHash FHash;
};

bool IsCabinet(const QString& name) {
    return name.endsWith(QStringLiteral(".cab"), Qt::CaseInsensitive);
}

// Gives a new file the permission bits of the file it replaces; the program itself is always
// executable.
void SetPermissions(const TFolder& newFolder, const QString& name, const TFolder& programFolder,
                    const QString& executableName) {
    if (newFolder.Kind(name) != TFolder::TKind::File)
        return;
    struct stat old {};
    if (::fstatat(programFolder.Fd(), QFile::encodeName(name).constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode))
        ::fchmodat(newFolder.Fd(), QFile::encodeName(name).constData(), old.st_mode & 07777, 0);
    if (name == executableName)
        newFolder.MakeExecutable(name);
}

struct TJournalEntry {
    bool Replaces = false; // the program folder held an entry of that name before
    QString Name;
};

QByteArray JournalText(const QList<TJournalEntry>& entries) {
    QByteArray text = JournalHeader;
    for (const TJournalEntry& entry : entries)
        text += (entry.Replaces ? "replace " : "add ") + entry.Name.toUtf8() + '\n';
    return text;
}

std::optional<QList<TJournalEntry>> ParseJournal(const QByteArray& text) {
    if (!text.startsWith(JournalHeader) || !text.endsWith('\n'))
        return std::nullopt;
    QList<TJournalEntry> entries;
    const QList<QByteArray> lines = text.mid(JournalHeader.size()).chopped(1).split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        TJournalEntry entry;
        if (line.startsWith("replace "))
            entry = {true, QString::fromUtf8(line.mid(8))};
        else if (line.startsWith("add "))
            entry = {false, QString::fromUtf8(line.mid(4))};
        else
            return std::nullopt;
        if (entry.Name.isEmpty() || entry.Name.contains(QLatin1Char('/')) ||
            entry.Name == QLatin1String(".") || entry.Name == QLatin1String("..") ||
            entry.Name == StagingName || entry.Name == LockName)
            return std::nullopt;
        entries.append(entry);
    }
    return entries;
}

// Whether the folder holds an entry of that name. Unlike TFolder::Kind, an entry that cannot be
// examined (an I/O error, no permission) raises instead of counting as missing: the recovery
// must never take for gone what it cannot see.
bool Exists(const TFolder& folder, const QString& name) {
    struct stat info {};
    if (::fstatat(folder.Fd(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    const int error = errno;
    if (error == ENOENT)
        return false;
    throw EError(
        QStringLiteral("Impossibile esaminare %1: %2").arg(folder.Path() + name, qt_error_string(error)));
}

} // namespace

TWebUpdate::TWebUpdate()
    : ProgramFolder(WithSlash(QCoreApplication::applicationDirPath())),
      ExecutableName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()) {
#ifdef VANTOMIR_VERSION
    CompiledVersion = TUpdateVersion::FromString(QStringLiteral(VANTOMIR_VERSION)).value_or(TUpdateVersion{});
#endif
}

QString TWebUpdate::VersionFileName() {
    return QStringLiteral(".versione");
}

QString TWebUpdate::StagingFolderName() {
    return StagingName;
}

QString TWebUpdate::LockFileName() {
    return LockName;
}

TUpdateVersion TWebUpdate::RunningVersion() const {
    const QString path = WithSlash(ProgramFolder) + VersionFileName();
    if (!IsRegularFile(path))
        return CompiledVersion;
    try {
        const QByteArray text = ReadRegularFile(path, 64).trimmed();
        if (const auto installed = TUpdateVersion::FromString(QString::fromLatin1(text)))
            return std::max(*installed, CompiledVersion);
        qCWarning(lcUpdate).noquote()
            << "unreadable installed version in" << path << "- the compiled one counts";
    } catch (const EError& error) {
        qCWarning(lcUpdate).noquote() << "installed version not read:" << error.Message();
    }
    return CompiledVersion;
}

void TWebUpdate::Log(const QString& line) const {
    qCInfo(lcUpdate).noquote() << line;
    AppendToLogFile(line);
}

void TWebUpdate::AppendToLogFile(const QString& line) const {
    const QString path = BelowProgramFolder(WithSlash(ProgramFolder), LogFileName);
    const TFileHandle file(::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    struct stat info {};
    if (!file.IsOpen() || ::fstat(file.Fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        qCWarning(lcUpdate).noquote() << "the update log" << path << "cannot be written";
        return;
    }
    if (info.st_size > MaxLogBytes && ::ftruncate(file.Fd(), 0) != 0)
        qCWarning(lcUpdate).noquote() << "the update log" << path << "could not be started afresh";
    const QByteArray text =
        (QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh.mm.ss")) + QStringLiteral("  ") +
         QString(line).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n'))
            .toUtf8();
    if (::write(file.Fd(), text.constData(), text.size()) != text.size())
        qCWarning(lcUpdate).noquote() << "the update log" << path << "could not be written whole";
}

namespace {

// The journal of a put-in-place: what it is about to do, so that a put-in-place that was cut
// short (a crash, a power cut, a kill) can be undone at the next start.
class TPutInPlace {
public:
    TPutInPlace(const TFolder& program, const TFolder& staging, const TWebUpdate& owner)
        : FProgram(program.Duplicate()), FStaging(staging.Duplicate()), FOwner(owner) {}

    // Undoes a put-in-place that a journal shows as unfinished. False when the journal stays:
    // it cannot be read, or an entry could not be put back. The journal goes only once its
    // install has ended, so the next start tries again, and until then no update may touch the
    // folder (the files the journal says to put back would be lost).
    bool RollBackInterrupted() {
        const QString path = FStaging.Path() + JournalName;
        std::optional<QList<TJournalEntry>> entries;
        QString why;
        try {
            if (!Exists(FStaging, JournalName))
                return true;
            entries = ParseJournal(ReadRegularFile(path, 1 << 20));
            if (!entries)
                why = QStringLiteral("its content is damaged");
        } catch (const EError& error) {
            why = error.Message();
        }
        if (!entries) {
            FOwner.Log(
                QStringLiteral("Interrupted install: its journal %1 cannot be read (%2). It is kept and "
                               "nothing is rolled back; no update is installed until a start can read it")
                    .arg(path, why));
            return false;
        }
        if (!RollBack(*entries)) {
            FOwner.Log(
                QStringLiteral("Interrupted install: not every entry could be put back; its journal is "
                               "kept for the next start"));
            return false;
        }
        FOwner.Log(
            QStringLiteral("An interrupted install was rolled back: the previous version is in place"));
        if (!FStaging.Remove(JournalName)) {
            // Rolling back again changes nothing: the next start does it and removes the journal.
            FOwner.Log(
                QStringLiteral("The journal %1 of the rolled back install could not be removed").arg(path));
            return false;
        }
        return true;
    }

    // Puts every entry of the new folder in place; on failure, puts the previous version back
    // and raises.
    void Run(const TFolder& fresh, const std::function<void(const QString&)>& beforePlacing) {
        // A journal here means an install that has not ended: the previous version below is
        // the one its rollback needs. The recovery before this leaves none behind, so this only
        // guards against a process that worked here without the update lock.
        if (Exists(FStaging, JournalName))
            throw EError(QStringLiteral("Un aggiornamento interrotto non è ancora stato annullato (%1)")
                             .arg(FStaging.Path() + JournalName));
        // The version kept from the update before is dropped: from now on this folder holds
        // the files this put-in-place replaces, and only those.
        FStaging.Remove(PreviousName);
        const TFolder previous = FStaging.Sub(PreviousName, true);

        QStringList names = fresh.Entries();
        std::sort(names.begin(), names.end());
        // The version file goes last: the folder says it holds the new version once it does.
        names.removeAll(TWebUpdate::VersionFileName());
        names.append(TWebUpdate::VersionFileName());

        QList<TJournalEntry> entries;
        for (const QString& name : names)
            entries.append({FProgram.Kind(name) != TFolder::TKind::Missing, name});
        AtomicWrite(FStaging.Path() + JournalName, JournalText(entries));

        try {
            for (const TJournalEntry& entry : entries) {
                if (beforePlacing)
                    beforePlacing(entry.Name);
                if (entry.Replaces)
                    FProgram.Rename(entry.Name, previous, entry.Name);
                fresh.Rename(entry.Name, FProgram, entry.Name);
                FOwner.Log(QStringLiteral("Put in place: %1").arg(entry.Name));
            }
        } catch (const EError& error) {
            FOwner.Log(
                QStringLiteral("Putting the update in place failed (%1); the previous version is put back")
                    .arg(error.Message()));
            if (!RollBack(entries))
                FOwner.Log(
                    QStringLiteral("Not every entry could be put back; the journal is kept and the next "
                                   "start rolls back the rest"));
            else if (!FStaging.Remove(JournalName))
                FOwner.Log(
                    QStringLiteral("The install journal could not be removed; the next start removes it"));
            throw;
        }
        ::fsync(FProgram.Fd());
        // The commit point: without its journal, the put-in-place is complete.
        if (!FStaging.Remove(JournalName))
            FOwner.Log(QStringLiteral("The install journal could not be removed"));
    }

private:
    // True when every entry is back as it was. What cannot be examined counts as not put back,
    // so that the journal stays for another try.
    bool RollBack(const QList<TJournalEntry>& entries) {
        std::optional<TFolder> previous;
        try {
            if (Exists(FStaging, PreviousName))
                previous = FStaging.Sub(PreviousName);
        } catch (const EError& error) {
            FOwner.Log(QStringLiteral("Rolling back failed: the previous version cannot be opened: %1")
                           .arg(error.Message()));
            return false;
        }
        bool whole = true;
        for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
            try {
                const bool kept = previous && Exists(*previous, entry->Name);
                if (entry->Replaces && kept) {
                    // What lies there now is the new entry: it goes, the previous one comes back.
                    FProgram.Remove(entry->Name);
                    previous->Rename(entry->Name, FProgram, entry->Name);
                    FOwner.Log(QStringLiteral("Rolled back: %1").arg(entry->Name));
                } else if (!entry->Replaces && Exists(FProgram, entry->Name)) {
                    if (!FProgram.Remove(entry->Name))
                        throw EError(
                            QStringLiteral("Impossibile eliminare %1").arg(FProgram.Path() + entry->Name));
                    FOwner.Log(QStringLiteral("Rolled back (removed): %1").arg(entry->Name));
                }
                // An entry that replaces one that was not moved away yet: the old one is still in
                // place.
            } catch (const EError& error) {
                FOwner.Log(QStringLiteral("Rolling back %1 failed: %2").arg(entry->Name, error.Message()));
                whole = false;
            }
        }
        ::fsync(FProgram.Fd());
        return whole;
    }

    TFolder FProgram;
    TFolder FStaging;
    const TWebUpdate& FOwner;
};

bool ProgramFolderWritable(const QString& folder) {
    return IsRealFolder(folder) && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Below /usr the package manager owns the files, even where the superuser could write them.
bool IsSystemFolder(const QString& folder) {
    return QDir::cleanPath(folder).startsWith(QStringLiteral("/usr/"));
}

} // namespace

TWebUpdate::TLock::TLock(TWebUpdate& update) : FUpdate(update) {
    if (!Held())
        FTaken = FUpdate.TakeLock();
}

TWebUpdate::TLock::~TLock() {
    // Closing the last descriptor of the lock file gives the lock back; the file stays, so that
    // every process locks the same one.
    if (FTaken)
        FUpdate.FLockFile.Reset();
}

bool TWebUpdate::TakeLock() {
    const QString program = WithSlash(ProgramFolder);
    if (IsSystemFolder(program) || !ProgramFolderWritable(program)) {
        // Neither the lock nor the update log is written there: the folder is not the program's
        // to change.
        qCInfo(lcUpdate).noquote() << "The program folder" << program
                                   << "belongs to the system or is not writable: no update is looked for "
                                      "(a system-wide install is updated by its package manager)";
        return false;
    }
    const QByteArray name = QFile::encodeName(LockName);
    const auto refused = [&](const QString& why) {
        qCWarning(lcUpdate).noquote() << "The update lock" << program + LockName << "cannot be taken:" << why
                                      << "- no update is looked for";
        return false;
    };
    try {
        const TFolder folder = TFolder::Open(program);
        // Read and write where possible (locks over NFS need it); read-only on a lock file that
        // another user of a shared program folder made.
        constexpr int Flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        TFileHandle file(::openat(folder.Fd(), name.constData(), O_RDWR | O_CREAT | Flags, 0644));
        if (!file.IsOpen() && errno == EACCES)
            file = TFileHandle(::openat(folder.Fd(), name.constData(), O_RDONLY | Flags));
        struct stat info {};
        if (!file.IsOpen())
            return refused(qt_error_string(errno));
        if (::fstat(file.Fd(), &info) != 0 || !S_ISREG(info.st_mode))
            return refused(QStringLiteral("not a regular file"));
        if (::flock(file.Fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return refused(qt_error_string(errno));
            // What lies in the staging folder is the other process's work under way.
            qCInfo(lcUpdate).noquote()
                << "Another process is updating the program folder" << program << "(it holds" << LockName
                << "): this one neither recovers nor looks for an update";
            return false;
        }
        FLockFile = std::move(file);
        return true;
    } catch (const EError& error) {
        qCWarning(lcUpdate).noquote() << "The update lock cannot be taken:" << error.Message();
        return false;
    }
}

TUpdateCheck TWebUpdate::Check() {
    FOffer.reset();
    const TLock lock(*this);
    if (!lock.Held())
        return TUpdateCheck::Unavailable;
    try {
        RecoverInterruptedInstall();

        THttpClient::TOptions options;
        options.UserAgent = UserAgent;
        options.Accept = "*/*";
        const long limit = std::max(1L, QueryTimeLimitSeconds);
        options.ConnectTimeoutSeconds = std::min(QueryConnectSeconds, limit);
        options.StallTimeoutSeconds = std::min(QueryStallSeconds, limit);
        options.TotalTimeoutSeconds = limit;
        options.MaxBodyBytes = TUpdateControl::MaxControlFileSize;
        THttpClient client(options);
        const auto start = std::chrono::steady_clock::now();

        const TUpdateVersion running = RunningVersion();
        Log(QStringLiteral("Checking for updates at %1 (running version %2)")
                .arg(ControlFileUrl, running.ToString()));
        const QByteArray control = client.Get(ControlFileUrl);
        // The signature shares what is left of the query's time.
        const long spent =
            long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                     .count());
        options.TotalTimeoutSeconds = std::max(1L, limit - spent);
        options.MaxBodyBytes = MaxSignatureBytes;
        client.SetOptions(options);
        const QByteArray signature = client.Get(ControlFileUrl + QStringLiteral(".sig"));

        const TUpdateDecision decision = QueryUpdate(TUpdateRecord(RecordFolder), control, signature,
                                                     QDateTime::currentDateTimeUtc(), running);
        AppendToLogFile(
            QStringLiteral("Update query: %1 - %2").arg(UpdateReasonName(decision.Reason), decision.Text));
        if (decision.Available()) {
            FOffer = decision.Control;
            return TUpdateCheck::Available;
        }
        return decision.Reason == TUpdateReason::NotNewer ? TUpdateCheck::NoNewer : TUpdateCheck::Unavailable;
    } catch (const EError& error) {
        Log(QStringLiteral("Update query failed: %1").arg(error.Message()));
    } catch (const std::exception& error) {
        Log(QStringLiteral("Update query failed: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    return TUpdateCheck::Unavailable;
}

QString TWebUpdate::StagingPath() const {
    return BelowProgramFolder(WithSlash(ProgramFolder), TempFolder) + QLatin1Char('/') + StagingName;
}

void TWebUpdate::RecoverInterruptedInstall() const {
    const std::optional<TFolder> stagingFolder = TFolder::OpenIfExists(StagingPath());
    if (!stagingFolder)
        return;
    const TFolder program = TFolder::Open(ProgramFolder);
    if (!TPutInPlace(program, *stagingFolder, *this).RollBackInterrupted())
        throw EError(QStringLiteral("Un aggiornamento interrotto non è stato ancora annullato del tutto: la "
                                    "cartella del programma %1 non viene modificata (dettagli in %2)")
                         .arg(program.Path(), LogFileName));
    // What an interrupted download left is of no use.
    stagingFolder->Remove(DownloadedName);
    stagingFolder->Remove(UnpackedName);
    stagingFolder->Remove(NewName);
}

void TWebUpdate::Cancel() {
    FCancelled = true;
}

void TWebUpdate::ThrowIfCancelled() const {
    if (FCancelled)
        throw ECancelled(QStringLiteral("Aggiornamento annullato dall'utente"));
    if (ProgramQuitting())
        throw ECancelled(QStringLiteral("Aggiornamento interrotto: il programma si sta chiudendo"));
}

void TWebUpdate::Install() {
    if (!FOffer)
        throw EError(QStringLiteral("Nessun aggiornamento da installare"));
    const TLock lock(*this);
    if (!lock.Held())
        throw EError(
            QStringLiteral("L'aggiornamento non può essere installato ora: la cartella del programma %1 "
                           "è in aggiornamento da parte di un altro processo oppure non è modificabile")
                .arg(WithSlash(ProgramFolder)));
    FCancelled = false;
    const TUpdateControl offer = *FOffer;
    Log(QStringLiteral("Installing version %1 (serial %2, %3 files)")
            .arg(offer.Version.ToString())
            .arg(offer.Serial)
            .arg(offer.Files.size()));
    const TFolder program = TFolder::Open(ProgramFolder);
    const TFolder staging = TFolder::Create(StagingPath());
    RecoverInterruptedInstall();
    const auto clearWork = [&staging] {
        staging.Remove(DownloadedName);
        staging.Remove(UnpackedName);
        staging.Remove(NewName);
    };
    try {
        const TFolder downloaded = staging.Sub(DownloadedName, true);
        Download(offer, downloaded);
        ThrowIfCancelled();
        const TFolder fresh = staging.Sub(NewName, true);
        Unpack(offer, downloaded, staging, fresh);
        for (const QString& name : fresh.Entries())
            SetPermissions(fresh, name, program, ExecutableName);
        AtomicWrite(fresh.Path() + VersionFileName(), offer.Version.ToString().toLatin1() + '\n');
        ThrowIfCancelled();
        TPutInPlace(program, staging, *this).Run(fresh, BeforePlacing);
    } catch (const EError& error) {
        Log(QStringLiteral("Install of version %1 failed: %2")
                .arg(offer.Version.ToString(), error.Message()));
        clearWork();
        throw;
    }
    clearWork();
    Log(QStringLiteral("Version %1 installed").arg(offer.Version.ToString()));
    try {
        TUpdateRecord(RecordFolder).WriteLastUpdate(QDateTime::currentDateTime());
    } catch (const EError& error) {
        Log(QStringLiteral("The record of the last update could not be written: %1").arg(error.Message()));
    }
}

void TWebUpdate::Download(const TUpdateControl& offer, const TFolder& downloaded) {
    THttpClient::TOptions options;
    options.UserAgent = UserAgent;
    options.Accept = "*/*";
    options.ConnectTimeoutSeconds = FileConnectSeconds;
    options.StallTimeoutSeconds = std::max(1L, FileStallSeconds);
    options.DownloadTimeoutSeconds = FileTotalSeconds;
    THttpClient client(options);

    TUpdateProgress progress;
    progress.FileCount = int(offer.Files.size());
    for (const TUpdateFile& file : offer.Files)
        progress.TotalSize += file.Size;
    TTransferRate rate;
    rate.Start(progress.TotalSize, 0, TTransferRate::TClock::now());
    std::int64_t before = 0; // bytes of the files already fetched

    const auto report = [&](std::int64_t done) {
        progress.FileDone = done;
        progress.TotalDone = before + done;
        rate.Update(progress.TotalDone, TTransferRate::TClock::now());
        progress.BytesPerSecond = rate.BytesPerSecond();
        if (OnProgress)
            OnProgress(progress);
        ThrowIfCancelled();
    };

    for (int index = 0; index < offer.Files.size(); ++index) {
        const TUpdateFile& file = offer.Files[index];
        progress.FileName = file.Name;
        progress.FileIndex = index;
        progress.FileSize = file.Size;
        report(0);
        const QString url = SiblingUrl(ControlFileUrl, file.Name);
        Log(QStringLiteral("Downloading %1 (%2 bytes) from %3").arg(file.Name).arg(file.Size).arg(url));
        const auto failed = [&file](const QString& why) {
            return EError(QStringLiteral("Impossibile scaricare il file «%1» dell'aggiornamento: %2")
                              .arg(file.Name, why));
        };
        const QString tooLarge =
            QStringLiteral("il file supera la dimensione prevista di %1 byte").arg(file.Size);
        const QMetaObject::Connection begun =
            QObject::connect(&client, &THttpClient::WorkBegun, [&](qint64 expected) {
                if (expected > file.Size)
                    client.Interrupt(std::make_exception_ptr(EError(tooLarge)));
            });
        const QMetaObject::Connection worked =
            QObject::connect(&client, &THttpClient::Worked,
                             [&](qint64 done) { client.InterruptOnError([&] { report(done); }); });
        const auto disconnect = qScopeGuard([&] {
            QObject::disconnect(begun);
            QObject::disconnect(worked);
        });
        TSafeSink sink(downloaded, file.Name);
        TUpdateFileDevice target(sink, file.Size);
        try {
            client.GetToDevice(url, target);
        } catch (const ECancelled&) {
            throw;
        } catch (const EError& error) {
            ThrowIfCancelled();
            throw failed(target.Overflowed() ? tooLarge : error.Message());
        }
        if (target.Received() != file.Size)
            throw failed(
                QStringLiteral("ricevuti %1 byte invece di %2").arg(target.Received()).arg(file.Size));
        if (target.Sha256() != file.Sha256)
            throw EError(
                QStringLiteral("Il file «%1» dell'aggiornamento è danneggiato o alterato: la sua impronta "
                               "SHA-256 non corrisponde a quella pubblicata")
                    .arg(file.Name));
        sink.Commit();
        Log(QStringLiteral("Verified %1 (SHA-256)").arg(file.Name));
        report(file.Size);
        before += file.Size;
    }
}

void TWebUpdate::Unpack(const TUpdateControl& offer, const TFolder& downloaded, const TFolder& staging,
                        const TFolder& fresh) {
    const auto add = [&fresh](const TFolder& from, const QString& name, const QString& source) {
        if (name.startsWith(QLatin1Char('.')))
            throw EError(QStringLiteral("L'aggiornamento contiene un nome non valido: «%1» (in %2)")
                             .arg(name, source));
        if (fresh.Kind(name) != TFolder::TKind::Missing)
            throw EError(QStringLiteral("L'aggiornamento contiene due volte «%1»").arg(name));
        from.Rename(name, fresh, name);
    };
    for (const TUpdateFile& file : offer.Files) {
        ThrowIfCancelled();
        if (!IsCabinet(file.Name)) {
            add(downloaded, file.Name, file.Name);
            continue;
        }
        staging.Remove(UnpackedName);
        const TFolder unpacked = staging.Sub(UnpackedName, true);
        const QString cabinet = downloaded.Path() + file.Name;
        const TCabExtractResult result =
            RunOffWindowThread([&] { return TCabReader().ExtractAll(cabinet, unpacked.Path()); });
        if (!result.Refused.isEmpty())
            throw EError(QStringLiteral("L'archivio «%1» dell'aggiornamento contiene nomi non validi: %2")
                             .arg(file.Name, result.Refused.join(QStringLiteral(", "))));
        Log(QStringLiteral("Unpacked %1: %2 files").arg(file.Name).arg(result.Written.size()));
        for (const QString& name : unpacked.Entries())
            add(unpacked, name, file.Name);
    }
    staging.Remove(UnpackedName);
}

bool TWebUpdate::StartUpdatedProgram() const {
    const QString executable = WithSlash(ProgramFolder) + ExecutableName;
    const bool started =
        QProcess::startDetached(executable, QCoreApplication::arguments().mid(1), WithSlash(ProgramFolder));
    Log(started ? QStringLiteral("Restarted %1").arg(executable)
                : QStringLiteral("The updated program %1 could not be started").arg(executable));
    return started;
}
