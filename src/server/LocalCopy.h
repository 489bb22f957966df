#pragma once
// The local send as a transfer (Transfer.h): the order archive and its request document copied
// into a local folder (a shared folder, a memory stick) on a worker thread of its own, so that a
// destination that takes seconds per write never holds the window.
//
// The destination folder is created with its missing parents; when it is not an existing folder
// afterwards, the copy fails with "Il percorso "<folder>" è inesistente.". The archive is copied
// under a hidden name that is renamed once the archive is complete, and reported in pieces of
// ChunkBytes (its size first, then 0, then the bytes copied after every piece); then the document
// is copied whole. A cancel stops the copy between two calls of the kernel and leaves nothing of
// the archive behind. Failures carry the text of the failing step alone.

#include "Transfer.h"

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
};

class TLocalCopy final : public TTransfer {
    Q_OBJECT
public:
    using TOptions = TLocalCopyOptions;

    // archive and document are full paths; folder is the destination as configured.
    TLocalCopy(QString archive, QString document, QString folder, TOptions options = TOptions(),
               QObject* parent = nullptr);
    ~TLocalCopy() override;

protected:
    void Run() override;

private:
    // The destination with its final separator, created when missing; raises when it is no folder.
    QString PrepareFolder() const;
    void CopyArchive(const QString& folder);

    const QString FArchive;
    const QString FDocument;
    const QString FFolder;
    const TOptions FOptions;
};
