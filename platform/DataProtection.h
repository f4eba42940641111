#pragma once

#include <QByteArray>

namespace TAVO {

// Reversible protection bound to this computer: AES-256-GCM under a key made from a random key
// file beside the databases and the machine's identity. Protected blobs are
// nonce | ciphertext | tag; any change to a blob makes unprotect fail.
class DataProtection {
public:
    static constexpr char KeyFileName[] = "ScoutSvc.key";

    // Empty on failure.
    static QByteArray protect(const QByteArray& plain);
    // False when the blob was not protected here or was changed.
    static bool unprotect(const QByteArray& blob, QByteArray& plain);
};

} // namespace TAVO
