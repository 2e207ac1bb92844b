#pragma once
// The market's answer about the newest build of the program, and whether a
// downloaded installer may be started.
#include <QByteArray>
#include <QString>
#include <QUrl>

// The version code of this build; the service's answer is compared with it.
constexpr quint64 clientVersionCode = 1010;

struct VersionAnswer
{
    bool parsed = false;
    quint64 versionCode = 0; // 0 when absent
    QString downloadUrl;
    QString description;
    // Lower-case hexadecimal SHA-256 of the installer; empty when not given.
    QString sha256;

    bool isNewer() const { return versionCode > clientVersionCode; }
};

VersionAnswer parseVersionAnswer(const QByteArray &body);

enum class InstallerVerdict {
    Start,
    DownloadFailed,   // the transfer ended with an error or was cut short
    ChecksumMismatch, // the answer named a checksum and the file has another
    Unverified,       // no checksum, and a step of the download was not HTTPS
};

// downloadOk: the transfer finished without error and with every announced byte.
// actualSha256: hexadecimal SHA-256 of the file. allHttps: the first address and
// every redirect were https.
InstallerVerdict installerVerdict(bool downloadOk, const QString &expectedSha256, const QString &actualSha256,
                                  bool allHttps);

// What the user is told for a verdict other than Start.
QString installerVerdictMessage(InstallerVerdict verdict);
