/*
 * Decodes update keys and installer signatures from their text forms and checks an Ed25519
 * signature with OpenSSL. decodeText accepts hex only when the length is exactly twice the byte
 * count, and otherwise strict base64 that decodes to that byte count. verifyInstallerSignature
 * refuses wrong sizes before it builds an OpenSSL key and a verification context, both freed by
 * their unique_ptr on every return.
 */
#include "prefs/installersignature.h"

#include <openssl/evp.h>

#include <memory>

#ifndef LUMBRA_UPDATE_PUBKEY
#define LUMBRA_UPDATE_PUBKEY ""
#endif

namespace {

constexpr int keyBytes = 32;
constexpr int signatureBytes = 64;

bool isHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Base64 or hex text of exactly size raw bytes; empty otherwise.
QByteArray decodeText(const QByteArray &text, int size)
{
    const QByteArray trimmed = text.trimmed();
    // Hex is tried first, and only at the exact length: for a 32-byte key that is 64 digits. The
    // same 64 characters read as base64 would decode to 48 bytes and be refused.
    if (trimmed.size() == 2 * size && isHex(trimmed))
        return QByteArray::fromHex(trimmed);
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors makes any stray character fail the decoding instead of being
    // skipped.
    if (decoded && decoded.decoded.size() == size)
        return decoded.decoded;
    return QByteArray();
}

} // namespace

QByteArray builtInUpdateKey()
{
    // The build's macro text goes through the same decoding as any other key text, so anything
    // that is not 32 bytes' worth of hex or base64 yields an empty key.
    return decodeUpdateKey(QByteArrayLiteral(LUMBRA_UPDATE_PUBKEY));
}

QByteArray decodeUpdateKey(const QByteArray &text)
{
    return decodeText(text, keyBytes);
}

QByteArray decodeInstallerSignature(const QByteArray &file)
{
    // Text first: 64 bytes of text that happen to be hex digits are no raw signature.
    const QByteArray text = decodeText(file, signatureBytes);
    if (!text.isEmpty())
        return text;
    // A file that is not the text of a signature is taken as raw bytes only when it is exactly 64
    // bytes long.
    return file.size() == signatureBytes ? file : QByteArray();
}

bool verifyInstallerSignature(const QByteArray &publicKey, const QByteArray &sha512, const QByteArray &signature)
{
    // All three sizes are fixed: a 32-byte key, a 64-byte signature and a 64-byte SHA-512 digest
    // as the signed message.
    if (publicKey.size() != keyBytes || signature.size() != signatureBytes || sha512.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()), keyBytes),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null, as OpenSSL requires for Ed25519 keys.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is one-shot: the whole message in a single call.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(sha512.constData()),
                            size_t(sha512.size()))
           == 1;
}
