#pragma once
// The market's answer about the newest build of the program, and whether a
// downloaded installer may be started.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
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
    // Where the installer's detached signature lies; empty: downloadUrl + ".sig".
    QString signatureUrl;
    // The same build as a Debian package, and its signature (empty: debUrl + ".sig").
    QString debUrl;
    QString debSignatureUrl;
    // A page where the user can fetch the build by hand; empty: downloadUrl.
    QString pageUrl;

    bool isNewer() const { return versionCode > clientVersionCode; }
};

VersionAnswer parseVersionAnswer(const QByteArray &body);

// What the self-update fetches and how it runs it.
struct UpdatePlan
{
    enum Kind {
        Installer,     // a program that installs the new build
        DebianPackage, // a .deb handed to the package tool
        ByHand         // nothing to fetch here: only the download page is offered
    } kind = ByHand;
    QUrl url;
    QUrl signatureUrl;
    QUrl pageUrl;
};

// debianPackaged: this program was installed as a Debian package, so only a
// package may replace it.
UpdatePlan updatePlan(const VersionAnswer &answer, bool debianPackaged);

// Program and arguments that install a downloaded package through the
// system's privilege prompt; the file itself is never run.
QStringList debInstallCommand(const QString &debPath);

enum class InstallerVerdict {
    Start,
    DownloadFailed,   // the transfer ended with an error or was cut short
    ChecksumMismatch, // the answer named a checksum and the file has another
    Unverified,       // neither a signature nor an all-HTTPS road vouches for the file
};

enum class SignatureCheck {
    Absent, // no key, or no signature file
    Good,   // the built-in key signed this very file
    Bad     // a signature came that the key does not confirm
};

struct InstallerEvidence
{
    // The transfer finished without error and with every announced byte.
    bool downloadOk = false;
    QString expectedSha256;
    QString actualSha256;
    // Every address the version answer and the download came from, redirects
    // included, in order.
    QList<QUrl> hops;
    SignatureCheck signature = SignatureCheck::Absent;
};

// True when hops is not empty and each of them is https.
bool allHttps(const QList<QUrl> &hops);
InstallerVerdict installerVerdict(const InstallerEvidence &evidence);

// What the user is told for a verdict other than Start (Unverified: the offer
// to open the download page, naming the version).
QString installerVerdictMessage(InstallerVerdict verdict, quint64 versionCode = 0);
