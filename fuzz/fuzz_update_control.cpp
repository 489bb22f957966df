// The update's control file and its signature, as they come from the update server: the
// signature is checked against the compiled-in keys, and the file is parsed the strict way,
// every value it yields within its rules.

#include "FuzzSupport.h"
#include "update/UpdateControl.h"
#include "update/UpdateSignature.h"

#include <cstddef>
#include <cstdint>

void fuzz::Prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The first 64 bytes stand for the signature, the rest for the control file it signs.
    if (bytes.size() > UpdateSignatureSize)
        (void)VerifyUpdateSignature(bytes.mid(UpdateSignatureSize), bytes.left(UpdateSignatureSize),
                                    TrustedUpdateKeys());
    fuzz::Tolerate([&] {
        const TUpdateControl control = TUpdateControl::Parse(bytes);
        if (bytes.size() > TUpdateControl::MaxControlFileSize)
            fuzz::Finding("a control file over the size cap was read");
        if (TUpdateVersion::FromString(control.Version.ToString()) != control.Version)
            fuzz::Finding("a version does not read back as itself");
        if (control.Files.isEmpty())
            fuzz::Finding("a control file without files was read");
        for (const TUpdateFile& file : control.Files) {
            if (!TUpdateControl::IsPlainFileName(file.Name) || file.Name.contains(QLatin1Char('/')) ||
                file.Name == QLatin1String("..") || file.Size < 0 || file.Sha256.size() != 32)
                fuzz::Finding("a file entry outside its rules was read");
        }
    });
    return 0;
}
