#pragma once
// The message of the EError a call raises, or nothing when the call returns normally.

#include "core/Errors.h"

#include <QString>

#include <optional>

template <class TCall> std::optional<QString> Failure(TCall call) {
    try {
        call();
    } catch (const EError& error) {
        return error.Message();
    }
    return std::nullopt;
}
