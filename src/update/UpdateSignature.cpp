#include "update/UpdateSignature.h"

#include "core/Logging.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace {

std::vector<TUpdatePublicKey> CompiledKeys() {
    std::vector<TUpdatePublicKey> keys = {
        // The product's release keys: the public half of every key that signs published updates,
        // as its 32 raw bytes, one entry per key. A release key is added here and nowhere else.
    };
#ifdef VANTOMIR_UPDATE_TEST_KEY
    // Public half of tools/labsim/keys/update-test-private.pem: tests and the demo only. The
    // packaging build turns VANTOMIR_UPDATE_TEST_KEY off, so a packaged client never trusts it.
    keys.push_back({0x2f, 0x52, 0xda, 0x9a, 0xa7, 0x79, 0x64, 0xfa, 0x43, 0x57, 0xac,
                    0xbf, 0x23, 0x31, 0x19, 0xd4, 0x1c, 0x5b, 0x31, 0x3f, 0x98, 0x5b,
                    0xc2, 0x40, 0x1a, 0x22, 0x4f, 0xbf, 0x97, 0xc3, 0x08, 0xbd});
#endif
    return keys;
}

struct TPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool VerifiedBy(const QByteArray& data, const QByteArray& signature, const TUpdatePublicKey& key) {
    const std::unique_ptr<EVP_PKEY, TPkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    const std::unique_ptr<EVP_MD_CTX, TMdCtxFree> context(EVP_MD_CTX_new());
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            std::size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            std::size_t(data.size())) == 1;
}

} // namespace

const std::vector<TUpdatePublicKey>& TrustedUpdateKeys() {
    static const std::vector<TUpdatePublicKey> keys = CompiledKeys();
    return keys;
}

bool VerifyUpdateSignature(const QByteArray& data, const QByteArray& signature,
                           std::span<const TUpdatePublicKey> keys) {
    if (signature.size() != UpdateSignatureSize)
        return false;
    bool verified = false;
    for (const TUpdatePublicKey& key : keys) {
        if (VerifiedBy(data, signature, key)) {
            verified = true;
            break;
        }
    }
    // A failed check leaves its reasons in OpenSSL's error queue, where the next user of the
    // library (libcurl) would find them.
    ERR_clear_error();
    if (keys.empty())
        qCWarning(lcUpdate) << "no key to check update signatures is compiled into this build";
    return verified;
}
