// Signatures of the control file: only an intact file signed by a trusted key passes.
#include "update/UpdateSignature.h"
#include "UpdateTestKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// The bytes every case signs unless it says otherwise; they are never empty, so the first-byte and
// last-byte cases each flip a real byte.
const QByteArray Control = "VANTOMIR-UPDATE 1\nversion 1.0.0\n";

// Takes the array by value, so the caller's copy stays intact, and XORs with 0x01 to toggle the
// lowest bit of byte at. For example, 'V' (0x56) at index 0 becomes 'W' (0x57). at must lie within
// 0..size()-1.
QByteArray Flipped(QByteArray bytes, qsizetype at) {
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// One row of the table. Data builds the bytes to verify, Signature builds a signature from the
// trusted key or the untrusted one, and Verifies is the result the row expects.
struct TSignatureCase {
    const char* Case;
    std::function<QByteArray()> Data;
    std::function<QByteArray(const TPkey& trusted, const TPkey& other)> Signature;
    bool Verifies;
    // Lets GoogleTest print a failing parameter as its Case text rather than as raw bytes.
    friend void PrintTo(const TSignatureCase& c, std::ostream* out) { *out << c.Case; }
};

class UpdateSignatureCases : public testing::TestWithParam<TSignatureCase> {};

// The trusted list holds only the public half of the loaded test key, so anything signed with
// other must be refused.
TEST_P(UpdateSignatureCases, VerifyOnlyWhatTheTrustedKeySigned) {
    const TPkey trusted = LoadTestPrivateKey();
    const TPkey other = NewUntrustedKey();
    const TUpdatePublicKey keys[] = {PublicKeyOf(trusted)};
    EXPECT_EQ(VerifyUpdateSignature(GetParam().Data(), GetParam().Signature(trusted, other), keys),
              GetParam().Verifies);
}

// Only "valid" and "empty file signed" verify. Every other row changes the data or the signature
// by one byte or by its encoding, or signs with the other key.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSignatureCases,
    testing::Values(TSignatureCase{"valid", [] { return Control; },
                                   [](auto& t, auto&) { return Sign(t, Control); }, true},
                    TSignatureCase{"first byte of the file changed", [] { return Flipped(Control, 0); },
                                   [](auto& t, auto&) { return Sign(t, Control); }, false},
                    TSignatureCase{"last byte of the file changed",
                                   [] { return Flipped(Control, Control.size() - 1); },
                                   [](auto& t, auto&) { return Sign(t, Control); }, false},
                    TSignatureCase{"byte appended to the file", [] { return Control + "\n"; },
                                   [](auto& t, auto&) { return Sign(t, Control); }, false},
                    TSignatureCase{"signature changed", [] { return Control; },
                                   [](auto& t, auto&) { return Flipped(Sign(t, Control), 10); }, false},
                    TSignatureCase{"signature one byte short", [] { return Control; },
                                   [](auto& t, auto&) { return Sign(t, Control).chopped(1); }, false},
                    TSignatureCase{"signature one byte long", [] { return Control; },
                                   [](auto& t, auto&) { return Sign(t, Control) + '\0'; }, false},
                    TSignatureCase{"signature as base64", [] { return Control; },
                                   [](auto& t, auto&) { return Sign(t, Control).toBase64(); }, false},
                    TSignatureCase{"signed by another key", [] { return Control; },
                                   [](auto&, auto& o) { return Sign(o, Control); }, false},
                    TSignatureCase{"empty signature", [] { return Control; },
                                   [](auto&, auto&) { return QByteArray(); }, false},
                    TSignatureCase{"empty file signed", [] { return QByteArray(); },
                                   [](auto& t, auto&) { return Sign(t, QByteArray()); }, true}),
    [](const testing::TestParamInfo<TSignatureCase>& info) {
        // Each character that is not a letter or digit becomes '_'. For example, "signature one
        // byte short" becomes "signature_one_byte_short". Case texts must stay distinct after this
        // so the test names do not clash.
        std::string name = info.param.Case;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

// A signature from the second of two listed keys passes, so verification tries past the first key.
// With an empty list, the same signature fails.
TEST(UpdateSignature, AnyOfSeveralKeysAndNoneWithoutKeys) {
    const TPkey first = NewUntrustedKey();
    const TPkey second = NewUntrustedKey();
    const TUpdatePublicKey both[] = {PublicKeyOf(first), PublicKeyOf(second)};
    EXPECT_TRUE(VerifyUpdateSignature(Control, Sign(second, Control), both));
    EXPECT_FALSE(VerifyUpdateSignature(Control, Sign(second, Control), {}));
}

// Looks the test key up in the build's trusted list. It must appear exactly when
// VANTOMIR_UPDATE_TEST_KEY is defined at compile time, and a freshly generated key must never
// appear.
TEST(UpdateSignature, TheTestKeyIsTrustedOnlyWhenTheBuildAsksForIt) {
    const TUpdatePublicKey testKey = PublicKeyOf(LoadTestPrivateKey());
    const auto& trusted = TrustedUpdateKeys();
    const bool found = std::find(trusted.begin(), trusted.end(), testKey) != trusted.end();
#ifdef VANTOMIR_UPDATE_TEST_KEY
    EXPECT_TRUE(found);
#else
    EXPECT_FALSE(found);
#endif
    EXPECT_FALSE(std::find(trusted.begin(), trusted.end(), PublicKeyOf(NewUntrustedKey())) != trusted.end());
}

} // namespace
