/*
 * Supplies the update tests with Ed25519 keys held by an owning pointer. The keys are either the
 * fixed test private key read from an unencrypted PEM file in the source tree or a freshly
 * generated key. Helpers derive a key's raw public half in the form the verifier takes and make
 * 64-byte signatures through OpenSSL's one-shot DigestSign. Every helper throws std::runtime_error
 * instead of returning an empty value, so a broken key setup fails the test at once.
 */
#pragma once
// Ed25519 keys for the update tests: the test key pair of tools/labsim/keys and fresh keys no
// build trusts, with signing through OpenSSL's EVP interface.

#include "update/UpdateSignature.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

inline QString SourcePath(const QString& relative) {
    // VANTOMIR_SOURCE_DIR must expand to a string literal, since it is joined to "/" at compile
    // time.
    return QStringLiteral(VANTOMIR_SOURCE_DIR "/") + relative;
}

inline QString TestPrivateKeyPath() {
    return SourcePath(QStringLiteral("tools/labsim/keys/update-test-private.pem"));
}

struct TPkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyDeleter>;

inline TPkey LoadTestPrivateKey() {
    QFile file(TestPrivateKeyPath());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the test private key");
    const QByteArray pem = file.readAll();
    // The memory BIO reads pem's buffer in place, so pem has to outlive it; both are locals of
    // this function.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    // Passes no password callback, so the PEM file must hold an unencrypted key.
    TPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        throw std::runtime_error("the test private key does not load");
    return key;
}

inline TPkey NewUntrustedKey() {
    // Each call makes a new pair, so the result is never in any build's trusted list.
    TPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw std::runtime_error("cannot generate an Ed25519 key");
    return key;
}

inline TUpdatePublicKey PublicKeyOf(const TPkey& key) {
    TUpdatePublicKey raw{};
    // size goes in as the buffer's capacity and comes back as the bytes written. A key whose raw
    // public key has another length is rejected.
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size) != 1 || size != raw.size())
        throw std::runtime_error("no raw public key");
    return raw;
}

inline QByteArray Sign(const TPkey& key, const QByteArray& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null digest in DigestSignInit. The buffer is
    // preallocated at the 64 bytes an Ed25519 signature needs, and any other length written
    // throws.
    QByteArray signature(64, '\0');
    std::size_t size = std::size_t(signature.size());
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       std::size_t(data.size())) != 1 ||
        size != 64)
        throw std::runtime_error("signing failed");
    return signature;
}
