/*
 * Encrypts and decrypts blobs with AES-256-GCM under a key derived from a local key file and
 * /etc/machine-id. protect and unprotect each derive the key anew through cipherKey, which reads
 * the key file, creating it on first use, under a process-wide mutex. The layout protect writes is
 * exactly what unprotect slices: a 12-byte nonce, ciphertext as long as the plain text, and a
 * 16-byte tag.
 */
#include "platform/DataProtection.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

namespace TAVO {

namespace {

constexpr int KeyBytes = 32;
constexpr int NonceBytes = 12;
constexpr int TagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reads the key file, creating it (mode 0600) with fresh random bytes on first use.
bool fileKey(QByteArray& key) {
    // O_EXCL makes creation atomic: only the caller that creates the file writes the key, and
    // every other caller gets EEXIST and just reads it. The name is relative, so the file is
    // resolved against the process's working directory.
    const int created =
        ::open(DataProtection::KeyFileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created >= 0) {
        unsigned char random[KeyBytes];
        const bool ok = RAND_bytes(random, KeyBytes) == 1 &&
                        ::write(created, random, KeyBytes) == KeyBytes && ::fsync(created) == 0;
        ::close(created);
        // A partly written file is removed so a later call can create it again rather than keep
        // reading a short key.
        if (!ok) {
            ::unlink(DataProtection::KeyFileName);
            return false;
        }
    } else if (errno != EEXIST) {
        return false;
    }
    QFile file(QString::fromLatin1(DataProtection::KeyFileName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    key = file.readAll();
    // Any other length, such as a truncated file, is refused.
    return key.size() == KeyBytes;
}

// The cipher key: the key file mixed with the machine's identity, so a copied key file and
// database do not unprotect on another computer.
bool cipherKey(unsigned char out[KeyBytes]) {
    // Serialises key-file creation among the threads of this process.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    QByteArray key;
    if (!fileKey(key))
        return false;
    QFile machine(QStringLiteral("/etc/machine-id"));
    // Without a readable machine-id the key depends on the key file alone.
    if (machine.open(QIODevice::ReadOnly))
        key += machine.readAll().trimmed();
    // SHA-256 turns the 32 file bytes plus the identity text into exactly 32 key bytes.
    SHA256(reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()), out);
    return true;
}

} // namespace

QByteArray DataProtection::protect(const QByteArray& plain) {
    unsigned char key[KeyBytes];
    if (!cipherKey(key))
        return {};
    // Example: 5 plain bytes give a 12 + 5 + 16 = 33-byte blob, filled in place by the calls
    // below.
    QByteArray blob(NonceBytes + plain.size() + TagBytes, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    // Each call uses a fresh random nonce; GCM must not reuse a nonce under the same key.
    if (RAND_bytes(nonce, NonceBytes) != 1)
        return {};
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    auto* cipher = nonce + NonceBytes;
    // GCM does not pad, so the final step adds no bytes and the tag lands directly after the
    // plain.size() ciphertext bytes.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &length,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + length, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagBytes, cipher + plain.size()) != 1)
        return {};
    return blob;
}

bool DataProtection::unprotect(const QByteArray& blob, QByteArray& plain) {
    plain.clear();
    // Fewer than 28 bytes cannot hold a nonce and a tag; exactly 28 bytes is an empty plain text.
    if (blob.size() < NonceBytes + TagBytes)
        return false;
    unsigned char key[KeyBytes];
    if (!cipherKey(key))
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData());
    const int cipherLength = int(blob.size()) - NonceBytes - TagBytes;
    QByteArray tag = blob.right(TagBytes);
    QByteArray out(cipherLength, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    // The expected tag is set before DecryptFinal, which then fails on any change to the nonce,
    // ciphertext or tag.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                          nonce + NonceBytes, cipherLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length,
                            &final) != 1)
        return false;
    // plain is written only after the tag has checked out, so a failure leaves it empty.
    plain = out;
    return true;
}

} // namespace TAVO
