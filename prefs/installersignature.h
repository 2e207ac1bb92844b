#pragma once
// Whether a downloaded installer is vouched for by the publisher's key: a
// detached Ed25519 signature over the SHA-512 of the file.
#include <QByteArray>

// The raw 32-byte public key this build trusts; empty when it was built
// without one (then only an HTTPS download can vouch for an installer).
QByteArray builtInUpdateKey();

// A raw 32-byte key from its base64 or hexadecimal text; empty when the text
// is neither or has another length.
QByteArray decodeUpdateKey(const QByteArray &text);

// A raw 64-byte signature from a signature file: the raw bytes, or their
// base64 or hexadecimal text; empty when it is none of these.
QByteArray decodeInstallerSignature(const QByteArray &file);

// True when signature is publicKey's Ed25519 signature over sha512 (the
// 64-byte SHA-512 of the installer).
bool verifyInstallerSignature(const QByteArray &publicKey, const QByteArray &sha512, const QByteArray &signature);
