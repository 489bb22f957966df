#pragma once
// Vantomir.inf.sig: the Ed25519 signature over the exact bytes of Vantomir.inf, stored as its
// 64 raw bytes and nothing else. The keys that may sign updates are compiled into the program;
// nothing read from the network, a file or the environment adds to them.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

using TUpdatePublicKey = std::array<std::uint8_t, 32>; // raw Ed25519 public key

inline constexpr qsizetype UpdateSignatureSize = 64;

// The keys compiled into this build: the product's release keys, and the test key when the
// build enables VANTOMIR_UPDATE_TEST_KEY.
const std::vector<TUpdatePublicKey>& TrustedUpdateKeys();

// True when signature is a valid Ed25519 signature of data by one of keys.
bool VerifyUpdateSignature(const QByteArray& data, const QByteArray& signature,
                           std::span<const TUpdatePublicKey> keys);
