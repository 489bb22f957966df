#pragma once
// The local send as a transfer (Transfer.h): the order archive and its request document copied
// into a local folder (a shared folder, a memory stick) on a worker thread of its own, so that a
// destination that takes seconds per write never holds the window.
//
// The destination must not be the orders folder, lie inside it or contain it (compared as the
// folders they really are, links resolved): the orders would then be sent into themselves and
// deleted with them. It is created with its missing parents; when it is not an existing folder
// afterwards, the copy fails with "Il percorso "<folder>" è inesistente." (or "... non è una
// cartella." for a file in its place).
//
// All or nothing: the archive and the document are both copied under hidden names first, the
// archive reported in pieces of ChunkBytes (its size first, then 0, then the bytes copied after
// every piece), and only when both are complete do they get their names, archive first. When
// anything fails, neither stays in the destination and files of those names from before are as
// they were. A cancel stops the copy between two calls of the kernel. Both files are read as the
// files that were built, never through a link or a FIFO put in their place. Failures carry the
// text of the failing step alone.

#include "server/OrderFiles.h"
#include "server/Transfer.h"

#include <QString>

#include <cstdint>
#include <functional>

// How the local copy runs.
struct TLocalCopyOptions {
    // Progress is reported after every piece of this size.
    std::int64_t ChunkBytes = 262144;
    // The kernel copies this much at a time (a whole number of pieces): small calls would cost
    // the copy a third of its speed.
    std::int64_t CopyBytes = 16 * 262144;
    // Runs on the worker before every call that copies: a slow destination in tests.
    std::function<void()> BeforeChunk;
    // Runs on the worker once both copies are complete, before they get their names: a
    // destination that fails at the last moment in tests.
    std::function<void()> BeforeNaming;
};

class TLocalCopy final : public TTransfer {
    Q_OBJECT
public:
    using TOptions = TLocalCopyOptions;

    // files: what the order module built; folder: the destination as configured; ordersFolder:
    // where the orders live.
    TLocalCopy(TOrderRequestFiles files, QString folder, QString ordersFolder, TOptions options = TOptions(),
               QObject* parent = nullptr);
    ~TLocalCopy() override;

    // Raises EError when the destination is the orders folder, lies inside it or contains it.
    static void CheckDestination(const QString& folder, const QString& ordersFolder);

protected:
    void Run() override;

private:
    // The destination with its final separator, created when missing; raises when it is no folder.
    QString PrepareFolder() const;

    const TOrderRequestFiles FFiles;
    const QString FFolder;
    const QString FOrdersFolder;
    const TOptions FOptions;
};
