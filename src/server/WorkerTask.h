#pragma once
// A piece of blocking work (a server call, file work) in the shape of every transfer
// (Transfer.h): started on the window's thread, run on a worker of its own, ended with one
// Finished() on the window's thread, its error kept for whoever handles the end. Nobody waits
// for it: the owner goes on when Finished() arrives.
//
// The work itself cannot be interrupted; a cancel is seen by the owner when the work ends, and
// the program's end ends every server call and file work at once (they watch ProgramQuitting()).

#include "server/Transfer.h"

#include <functional>

class TWorkerTask final : public TTransfer {
    Q_OBJECT
public:
    explicit TWorkerTask(std::function<void()> work, QObject* parent = nullptr)
        : TTransfer(parent), FWork(std::move(work)) {}
    ~TWorkerTask() override { StopAndJoin(); }

protected:
    void Run() override { FWork(); }

private:
    std::function<void()> FWork;
};
