#pragma once
// The web-update component: asks the update server whether a newer version of the program
// exists, and installs it.
//
// The query fetches the control file and its signature (bounded: a few seconds to connect, a
// size cap, a time limit for the whole query) and answers yes only for a signed, unexpired,
// not replayed control file that offers a version newer than the running one. It never shows a
// message: every reason for a no goes to the update log (LogFileName in the current folder) and
// to the log category.
//
// Installing downloads every file of the update into a staging folder below the program
// folder, each one capped at its listed size and checked against its SHA-256; cabinet files
// are unpacked there. Only when every file holds are the files put in place, one rename each,
// the files they replace kept as the previous version. A journal lets an install that was
// interrupted midway be rolled back at the next query, so the program folder always holds
// one whole version. The journal goes only once its install has ended, rolled back whole or
// complete: while one stays (it cannot be read, or an entry could not be put back), every
// query answers Unavailable and nothing is installed, and the next start tries again.
//
// The query, the download and the put-in-place run under an inter-process lock on the program
// folder (flock on LockFileName there): a process that finds it held by another touches
// nothing of the update and looks for none.

#include "core/SafeFiles.h"
#include "update/UpdateControl.h"
#include "update/UpdateQuery.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

struct TUpdateProgress {
    QString FileName;           // the file being fetched
    int FileIndex = 0;          // its place in the update, from 0
    int FileCount = 0;          // how many files the update has
    std::int64_t FileDone = 0;  // bytes of the current file fetched so far
    std::int64_t FileSize = 0;  // its listed size
    std::int64_t TotalDone = 0; // bytes of the whole update fetched so far
    std::int64_t TotalSize = 0; // the sum of the listed sizes
    double BytesPerSecond = 0;  // the current speed, 0 while unknown
};

// What a query found.
enum class TUpdateCheck {
    Available,   // a newer version is offered
    NoNewer,     // the server offers nothing newer than the running version
    Unavailable, // the server could not be reached, or what it sent was refused
};

class TWebUpdate {
public:
    TWebUpdate();
    virtual ~TWebUpdate() = default;
    TWebUpdate(const TWebUpdate&) = delete;
    TWebUpdate& operator=(const TWebUpdate&) = delete;

    // Settings.
    QString ControlFileUrl; // the address of Vantomir.inf (its .sig beside it)
    QString RecordFolder;   // where VantomirApp.ini lives; ends with "/"
    // Relative names below the program folder (the current folder while the program updates).
    QString LogFileName = QStringLiteral("WUPDATE.LOG");
    QString TempFolder = QStringLiteral("."); // the staging folder is made inside it
    QByteArray UserAgent = "TWebUpdate";
    // The folder whose program is updated and the program's file name; by default those of
    // the running executable.
    QString ProgramFolder;
    QString ExecutableName;
    // The longest the query may take, from the first connection to the signature's last byte.
    long QueryTimeLimitSeconds = 20;
    // A file of the update fails when no byte of it arrives for this long (an hour is the most
    // any one file may take).
    long FileStallSeconds = 60;
    // The version compiled into this program.
    TUpdateVersion CompiledVersion;

    // The running version: the version the last installed update put in the program folder,
    // or the compiled one when no update was installed there (or the compiled one is newer).
    TUpdateVersion RunningVersion() const;

    // Holds the program folder's update lock while it lives: takes it unless its component
    // holds it already, and gives back only what it took, so that a caller can hold it across
    // a query and the install that follows. Held() is false when another process holds it or
    // when the folder is not the program's to change (no lock file is made there then); the
    // reason is logged.
    class TLock {
    public:
        explicit TLock(TWebUpdate& update);
        ~TLock();
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;
        bool Held() const { return FUpdate.FLockFile.IsOpen(); }

    private:
        TWebUpdate& FUpdate;
        bool FTaken = false;
    };

    // The query, under the update lock (Unavailable without it): rolls back an install that
    // was interrupted, then fetches and decides. Never raises and never shows a message.
    virtual TUpdateCheck Check();
    // Check() == Available.
    bool NewVersionAvailable() { return Check() == TUpdateCheck::Available; }
    // The control file of the last query that answered yes.
    const std::optional<TUpdateControl>& Offer() const { return FOffer; }

    // Progress while Install() runs; an error it raises ends the install.
    std::function<void(const TUpdateProgress&)> OnProgress;
    // Fetches, verifies and puts in place the offered update under the update lock, then
    // records it in VantomirApp.ini (LastDate, LastTime). Raises EError with an Italian message
    // when it fails (also when the lock is held elsewhere), ECancelled after Cancel(); either
    // way the program folder is left as it was.
    virtual void Install();
    // Stops a running Install() at its next step (callable from its progress handler).
    virtual void Cancel();

    // Asks for the updated program to be started once this one has ended; the caller ends the
    // program.
    void RequestRestart() { FRestartRequested = true; }
    bool RestartRequested() const { return FRestartRequested; }
    // Starts the program's executable again (detached); true when it started.
    bool StartUpdatedProgram() const;

    // For tests: called before each entry of the new version is put in place; an error it
    // raises fails the install there (the previous version is then put back).
    std::function<void(const QString& name)> BeforePlacing;

    // Appends a line to the update log and the log category. A log that cannot be written is
    // reported to the category only.
    void Log(const QString& line) const;

    // The name of the file in the program folder that holds the installed version.
    static QString VersionFileName();
    // The staging folder's name below the program folder.
    static QString StagingFolderName();
    // The update lock's file in the program folder.
    static QString LockFileName();

protected:
    // Takes the update lock when the program folder may be updated and no other process holds
    // it; logs why not otherwise.
    bool TakeLock();
    // The update log alone (for what the log category has heard already).
    void AppendToLogFile(const QString& line) const;
    // The staging folder (its path, whether it exists or not).
    QString StagingPath() const;
    // Undoes a put-in-place that was cut short and clears what an interrupted download left.
    // Raises EError when the journal cannot be read or the previous version could not be put
    // back whole: the journal and the previous version stay for the next start, and nothing
    // may be installed over them meanwhile.
    void RecoverInterruptedInstall() const;
    void ThrowIfCancelled() const;
    void Download(const TUpdateControl& offer, const TFolder& downloaded);
    void Unpack(const TUpdateControl& offer, const TFolder& downloaded, const TFolder& staging,
                const TFolder& fresh);

    std::optional<TUpdateControl> FOffer;
    TFileHandle FLockFile; // open while this component holds the update lock
    std::atomic<bool> FCancelled{false};
    bool FRestartRequested = false;
};
