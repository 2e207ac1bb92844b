// The program's own update against the market simulator: the version answer,
// the offer, and the download that may only start a whole, genuine installer.
#include "support/testmain.h"

#include "app/weblog.h"
#include "prefs/installersignature.h"
#include "prefs/updateapplication.h"
#include "prefs/versionanswer.h"
#include "support/logrecorder.h"
#include "support/marketsim.h"
#include "support/networkreplies.h"
#include "support/testpeers.h"
#include "support/textfile.h"
#include "support/urlcatcher.h"
#include "widgets/messagedlg.h"
#include "prefs/updatedlg.h"
#include "prefs/updatetipdlg.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

using lumbra::test::readText;

namespace {
// The market simulator records requests by path, and the tests count requests made to these two
// paths; installerPath is the path the download rows append to the simulator's URL.
const QString versionPath = QStringLiteral("/webservice/rest/version/client/1000");
const QString installerPath = QStringLiteral("/download/client/install");

// Returns the first visible top-level MessageDlg, or null, so a test can check both that a refusal
// was shown and that a successful run showed nothing.
MessageDlg *visibleMessage()
{
    for (QWidget *tl : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<MessageDlg *>(tl); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// Deletes every top-level MessageDlg and UpdateTipDlg. It runs after each row, so a dialog left
// open by one row cannot satisfy visibleMessage() in the next.
void closeNotices()
{
    for (QWidget *tl : QApplication::topLevelWidgets()) {
        if (qobject_cast<MessageDlg *>(tl) || qobject_cast<UpdateTipDlg *>(tl))
            delete tl;
    }
}

// Gives the lowercase hex digest. The "right" download rows upper-case it, and rows with a correct
// upper-cased digest still start the installer, so the comparison must ignore case.
QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Gives the raw 64-byte digest. Every signature in these tests is made over this digest of the
// script, not over the script bytes themselves.
QByteArray sha512(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha512);
}

// A publisher's Ed25519 key pair, made afresh for the test run.
class SigningKey
{
public:
    // EVP_PKEY_Q_keygen returns null on failure; publicKey() then returns an empty array, which
    // the size check in initTestCase catches.
    SigningKey()
        : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
    {
    }
    ~SigningKey() { EVP_PKEY_free(m_key); }
    // Copying is deleted because two copies would free the same key.
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    QByteArray publicKey() const
    {
        // An Ed25519 raw public key is 32 bytes. size is in and out: it says how much room there
        // is and comes back as the number of bytes written, which the result is cut to.
        QByteArray raw(32, 0);
        size_t size = size_t(raw.size());
        if (!m_key || EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()), &size) != 1)
            return QByteArray();
        return raw.left(int(size));
    }
    QByteArray sign(const QByteArray &message) const
    {
        // Ed25519 signs in one pass. The init call takes no digest type, and EVP_DigestSign takes
        // the whole message, giving a 64-byte signature, or an empty array if any step fails.
        QByteArray signature(64, 0);
        size_t size = size_t(signature.size());
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key) == 1
                        && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                                          reinterpret_cast<const unsigned char *>(message.constData()),
                                          size_t(message.size())) == 1;
        // The context is freed on every path; EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(context);
        return ok ? signature.left(int(size)) : QByteArray();
    }

private:
    // Owned by this object and freed in the destructor.
    EVP_PKEY *m_key;
};
} // namespace

// All slots share one market simulator, started once. init resets it before every row, and each
// row then configures the answers it needs.
class TestUpdateApplication : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The log recorder lets download() check that "starting installer" was never logged for a
        // refused installer.
        lumbra::test::LogRecorder::install();
        QVERIFY2(m_peers.start(TestPeers::Options::marketOnly()), qPrintable(m_peers.error()));
        m_market = m_peers.market();
        QVERIFY(m_dir.isValid());
        // The "other key" rows and the foreign-signature checks only mean something if the two
        // keys are distinct, valid 32-byte keys.
        QCOMPARE(m_key.publicKey().size(), 32);
        QVERIFY(m_key.publicKey() != m_otherKey.publicKey());
    }
    void cleanupTestCase() { m_peers.stop(); }
    void init()
    {
        // Log lines are cleared as well, so LogRecorder::contains() sees only this row's output.
        QVERIFY(m_market->reset());
        lumbra::test::LogRecorder::clear();
    }
    void cleanup() { closeNotices(); }

    // Answers that must not lead to an offer: 1010 equals the code the client itself sends in the
    // "vc" header, 900 is older, and the other rows have no code, a negative code or text where
    // the number belongs.
    void sameOrOlderVersionOffersNothing_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("1010") << QJsonObject{{"version_code", 1010}};
        QTest::newRow("older") << QJsonObject{{"version_code", 900}};
        QTest::newRow("no code") << QJsonObject{{"download_url", "http://x/y"}};
        QTest::newRow("negative") << QJsonObject{{"version_code", -5}};
        QTest::newRow("code as text") << QJsonObject{{"version_code", "abc"}};
    }
    void sameOrOlderVersionOffersNothing()
    {
        QFETCH(QJsonObject, answer);
        QVERIFY(m_market->configure({{"client_version", answer}}));
        UpdateApplication update;
        QSignalSpy state(&update, &UpdateApplication::updateState);
        update.start();
        QVERIFY(state.wait(10000));
        // updateState carries false when no update follows, and no offer dialog is created.
        QCOMPARE(state.first().first().toBool(), false);
        QVERIFY(!update.offerDialog());
        const QJsonArray seen = m_market->requests(versionPath);
        // Exactly one version request is made; it carries the client's own code and the client
        // type as headers.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(MarketSim::header(seen.first().toObject(), "vc"), QStringLiteral("1010"));
        QCOMPARE(MarketSim::header(seen.first().toObject(), "x-client-type"), QStringLiteral("QMX_PC"));
    }

    void newerVersionIsOffered()
    {
        QVERIFY(m_market->configure({{"client_version", QJsonObject{{"version_code", 1011},
                                                                    {"download_url", "http://example.invalid/i"},
                                                                    {"description", "<b>修复</b>若干问题"}}}}));
        UpdateApplication update;
        QSignalSpy state(&update, &UpdateApplication::updateState);
        update.start();
        // Code 1011 is shown as "1.0.11". The description, markup included, reaches the dialog
        // unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(update.offerDialog() && update.offerDialog()->isVisible(), 10000);
        QCOMPARE(update.offerDialog()->versionText(), QStringLiteral("1.0.11"));
        QCOMPARE(update.offerDialog()->updateInfo(), QStringLiteral("<b>修复</b>若干问题"));
        // updateState is not emitted while the offer waits for an answer.
        QCOMPARE(state.count(), 0);

        // Declining downloads nothing.
        QSignalSpy cancelled(&update, &UpdateApplication::cancelUpdate);
        update.offerDialog()->clickedCancel();
        QCOMPARE(cancelled.count(), 1);
        // Nothing is on its way (what the decline queued included): no download
        // can start from a late answer either.
        QCoreApplication::processEvents();
        QCOMPARE(state.count(), 0);
        QCOMPARE(lumbra::test::repliesInFlight(&update), 0);
        QCOMPARE(m_market->requests(installerPath).size(), 0);
    }

    void unreadableAnswerIsReported()
    {
        const QString body = QStringLiteral("<html>维护中</html>");
        QVERIFY(m_market->configure({{"client_version", body}}));
        UpdateApplication update;
        QSignalSpy state(&update, &UpdateApplication::updateState);
        update.start();
        QVERIFY(state.wait(10000));
        QCOMPARE(state.first().first().toBool(), false);
        const QString errorPath = QStringLiteral("/webservice/rest/1.0/error");
        // The error report is posted some time after the failure, hence the polling. Its
        // stacktrace is a fixed prefix followed by the raw body.
        QTRY_VERIFY_WITH_TIMEOUT(!m_market->requests(errorPath).isEmpty(), 15000);
        const QJsonObject report =
            QJsonDocument::fromJson(m_market->requests(errorPath).first().toObject().value("body").toString().toUtf8()).object();
        QCOMPARE(report.value("stacktrace").toString(), QStringLiteral("not got update pc software: ") + body);
    }

    void floodedAnswerIsCutOff()
    {
        // A valid map, padded far beyond any version answer.
        const QString flood = QStringLiteral("{\"version_code\": 1011, \"description\": \"%1\"}")
                                  .arg(QString(4 << 20, QLatin1Char('x')));
        QVERIFY(m_market->configure({{"client_version", flood}}));
        UpdateApplication update;
        QSignalSpy state(&update, &UpdateApplication::updateState);
        update.start();
        QVERIFY(state.wait(20000));
        QCOMPARE(state.first().first().toBool(), false);
        QVERIFY(!update.offerDialog());
    }

    // The installer runs only when vouched for: by the publisher's signature
    // over this very file, or by an all-HTTPS road (see verdictTable). A digest
    // in the same plain-HTTP answer vouches for nothing.
    void download_data()
    {
        // "right" upper-cases the true digest, so the rows that pass also show the comparison
        // ignores case.
        QTest::addColumn<QString>("checksum");      // "right", "wrong" or "" (none)
        QTest::addColumn<QString>("signature");     // "good", "hex", "other key", "garbage" or "" (none served)
        QTest::addColumn<bool>("withKey");          // the program has a key
        QTest::addColumn<QVariant>("stallAfter");   // bytes sent before the server goes quiet
        QTest::addColumn<double>("stallSeconds");
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QString>("outcome");       // "run", "page" (download page offered) or the message
        const QString path = QStringLiteral("download/client/install");
        // The first two rows have a correct digest but no signature: over plain HTTP that is not
        // enough, so the download page is offered instead.
        QTest::newRow("http with digest, no key") << "right" << "" << false << QVariant() << 0.0 << path << "page";
        QTest::newRow("http with digest, unsigned") << "right" << "" << true << QVariant() << 0.0 << path << "page";
        QTest::newRow("http, good signature") << "" << "good" << true << QVariant() << 0.0 << path << "run";
        QTest::newRow("http, good signature in hex with digest") << "right" << "hex" << true << QVariant() << 0.0
                                                                 << path << "run";
        // A signature by the wrong key and a signature file of garbage are both treated as no
        // proof at all: page, not an error message.
        QTest::newRow("http, signature by another key") << "right" << "other key" << true << QVariant() << 0.0 << path
                                                        << "page";
        QTest::newRow("http, signature file of garbage") << "" << "garbage" << true << QVariant() << 0.0 << path
                                                         << "page";
        // A good signature does not excuse a stated digest that differs.
        QTest::newRow("good signature, wrong digest") << "wrong" << "good" << true << QVariant() << 0.0 << path
                                                      << installerVerdictMessage(InstallerVerdict::ChecksumMismatch);
        // Both stall rows send 10 bytes and then go quiet. 0.3 s stays under the 1500 ms stall
        // limit set in download(), so that row fails as a broken download; 20 s outlasts the limit
        // and gets the timeout message.
        QTest::newRow("cut file") << "" << "good" << true << QVariant(10) << 0.3 << path
                                  << installerVerdictMessage(InstallerVerdict::DownloadFailed);
        QTest::newRow("hanging download ends") << "" << "good" << true << QVariant(10) << 20.0 << path
                                               << QStringLiteral("更新程序下载超时，请检查网络后重试");
        // The answer points at a path the simulator does not serve.
        QTest::newRow("missing file refused") << "" << "good" << true << QVariant() << 0.0
                                              << QStringLiteral("download/client/none")
                                              << installerVerdictMessage(InstallerVerdict::DownloadFailed);
    }
    void download()
    {
        QFETCH(QString, checksum);
        QFETCH(QString, signature);
        QFETCH(bool, withKey);
        QFETCH(QVariant, stallAfter);
        QFETCH(double, stallSeconds);
        QFETCH(QString, urlPath);
        QFETCH(QString, outcome);

        // One marker per row, with spaces in the tag turned to hyphens ("cut file" gives
        // "started-cut-file"). The script creates the marker, so the file's existence proves the
        // installer ran.
        const QString marker = m_dir.filePath(QStringLiteral("started-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const QByteArray script = QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8();
        const QString downloadUrl = m_market->url() + urlPath;
        QJsonObject answer{{"version_code", 1011}, {"download_url", downloadUrl}, {"description", "x"}};
        // The stated digest goes into the version answer itself, the same plain-HTTP answer the
        // row's comment says vouches for nothing.
        if (checksum == QLatin1String("right"))
            answer.insert("sha256", sha256Hex(script).toUpper());
        else if (checksum == QLatin1String("wrong"))
            answer.insert("sha256", sha256Hex("something else"));
        QJsonObject config{{"client_version", answer}, {"client_installer", QString::fromUtf8(script)},
                           {"client_installer_stall_s", stallSeconds}};
        // Without this key the simulator does not stall.
        if (stallAfter.isValid())
            config.insert("client_installer_stall_after", stallAfter.toInt());
        // Every signature is over sha512 of the script. "hex" adds a trailing newline, so decoding
        // must tolerate it; "garbage" decodes to no signature.
        QByteArray sigFile;
        if (signature == QLatin1String("good"))
            sigFile = m_key.sign(sha512(script)).toBase64();
        else if (signature == QLatin1String("hex"))
            sigFile = m_key.sign(sha512(script)).toHex() + '\n';
        else if (signature == QLatin1String("other key"))
            sigFile = m_otherKey.sign(sha512(script)).toBase64();
        else if (signature == QLatin1String("garbage"))
            sigFile = "not a signature";
        // The signature is served at the download path plus ".sig"; rows with no signature text
        // serve none.
        if (!sigFile.isEmpty())
            config.insert("replies", QJsonObject{{"GET /" + urlPath + ".sig",
                                                  QJsonObject{{"body", QString::fromLatin1(sigFile)},
                                                              {"content_type", "text/plain"}}}});
        QVERIFY(m_market->configure(config));

        // Records the http URLs the program asks to open, so a page row can check it opened
        // exactly the download URL.
        lumbra::test::UrlCatcher pages(QStringLiteral("http"));
        UpdateApplication update;
        update.setModalProgress(false);
        // The 1500 ms limit is what separates the two stall rows of the table.
        update.setStallLimit(1500);
        // An empty key stands for a program built without a key.
        update.setPublicKey(withKey ? m_key.publicKey() : QByteArray());
        QSignalSpy state(&update, &UpdateApplication::updateState);
        QSignalSpy started(&update, &UpdateApplication::installerStarted);
        QSignalSpy failed(&update, &UpdateApplication::updateFailed);
        update.start();
        QTRY_VERIFY_WITH_TIMEOUT(update.offerDialog(), 10000);
        // Accepting emits updateState true at once, before any byte is downloaded.
        update.offerDialog()->clickedOk();
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.first().first().toBool(), true);

        if (outcome == QLatin1String("run")) {
            QVERIFY(started.wait(10000));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
            QCOMPARE(failed.count(), 0);
            QVERIFY(!visibleMessage());
            // It ran from a folder only this user can enter.
            const QFileInfo folder(QFileInfo(started.first().first().toString()).absolutePath());
            QVERIFY(folder.isDir());
            QCOMPARE(int(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                                  | QFile::WriteOther | QFile::ExeOther)),
                     0);
        } else {
            // updateFailed may already have fired before the wait begins, hence the count check
            // first.
            QVERIFY(failed.count() > 0 || failed.wait(10000));
            QCOMPARE(started.count(), 0);
            QVERIFY(visibleMessage());
            QVERIFY(!update.progressDialog() || !update.progressDialog()->isVisible());
            if (outcome == QLatin1String("page")) {
                // The failure text names the new version 1011 and says the installer did not run;
                // the dialog shows that same text.
                const QString text = failed.first().first().toString();
                QVERIFY2(text.contains(QStringLiteral("新版本 1011")) && text.contains(QStringLiteral("没有运行")),
                         qPrintable(text));
                QCOMPARE(visibleMessage()->message(), text);
                // Without a key nothing over plain HTTP can be vouched for: nothing is fetched.
                QCOMPARE(requestsOf("/" + urlPath), withKey ? 1 : 0);
                // The OK button is relabelled to open the download page, and clicking it opens the
                // answer's download URL and nothing else.
                QCOMPARE(visibleMessage()->okPushButton()->text(), QStringLiteral("打开下载页面"));
                visibleMessage()->clickedOk();
                QCOMPARE(pages.urls, QList<QUrl>{QUrl(downloadUrl)});
            } else {
                QCOMPARE(failed.first().first().toString(), outcome);
                QCOMPARE(visibleMessage()->message(), outcome);
            }
            // Refused for good: nothing is still being fetched that could start it later.
            QCoreApplication::processEvents();
            QCOMPARE(lumbra::test::repliesInFlight(&update), 0);
            QVERIFY(!lumbra::test::LogRecorder::contains(QStringLiteral("starting installer")));
            QVERIFY2(!QFileInfo::exists(marker), "a refused installer ran");
        }
        QVERIFY(!update.progressDialog() || !update.progressDialog()->isVisible());
    }

    // What runs is the file that was checked: rewriting the download once the
    // check has read it changes nothing.
    void fileChangedAfterCheck()
    {
        // The genuine script writes to one file and the substitute to another, so the test can
        // tell which of the two ran.
        const QString genuine = m_dir.filePath(QStringLiteral("genuine"));
        const QString tampered = m_dir.filePath(QStringLiteral("tampered"));
        const QByteArray script = QStringLiteral("#!/bin/sh\necho ok > '%1'\n").arg(genuine).toUtf8();
        const QByteArray evil = QStringLiteral("#!/bin/sh\necho evil > '%1'\n").arg(tampered).toUtf8();
        // The served signature is over the genuine script only.
        QVERIFY(m_market->configure(
            {{"client_version", QJsonObject{{"version_code", 1011}, {"download_url", m_market->url() + "download/client/install"}}},
             {"client_installer", QString::fromUtf8(script)},
             {"replies", QJsonObject{{"GET /download/client/install.sig",
                                      QJsonObject{{"body", QString::fromLatin1(m_key.sign(sha512(script)).toBase64())}}}}}}));
        UpdateApplication update;
        update.setModalProgress(false);
        update.setPublicKey(m_key.publicKey());
        int rewritten = 0;
        // A direct connection makes the rewrite happen inside the emit, after the check has read
        // the file and before the update code goes on to start it.
        connect(&update, &UpdateApplication::installerChecked, this, [&](const QString &path) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(evil) == evil.size())
                ++rewritten;
        }, Qt::DirectConnection);
        QSignalSpy started(&update, &UpdateApplication::installerStarted);
        update.start();
        QTRY_VERIFY_WITH_TIMEOUT(update.offerDialog(), 10000);
        update.offerDialog()->clickedOk();
        QVERIFY(started.wait(10000));
        // installerChecked fires exactly once, and the rewrite succeeded.
        QCOMPARE(rewritten, 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(genuine), 10000);
        QVERIFY2(!QFileInfo::exists(tampered), "the file that ran is not the file that was checked");
    }

    // The rule over the road both answers took; a real HTTPS peer is not needed
    // for a rule that reads only the schemes of the recorded hops.
    void verdictTable_data()
    {
        // The evidence always has "AB" as its actual digest, so "ab" matches once case is ignored
        // and "cd" does not.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("hops");
        QTest::addColumn<int>("signature");
        QTest::addColumn<int>("verdict");
        const QStringList http{"http://m/version", "http://m/install"};
        const QStringList https{"https://m/version", "https://m/install", "https://cdn/install"};
        const int absent = int(SignatureCheck::Absent);
        const int good = int(SignatureCheck::Good);
        const int bad = int(SignatureCheck::Bad);
        // Over plain HTTP only a good signature gives Start; a stated digest or a bad signature
        // leaves the installer Unverified.
        QTest::newRow("http, digest") << true << "ab" << http << absent << int(InstallerVerdict::Unverified);
        QTest::newRow("http, good signature") << true << "" << http << good << int(InstallerVerdict::Start);
        QTest::newRow("http, bad signature") << true << "" << http << bad << int(InstallerVerdict::Unverified);
        // Over all-HTTPS hops, a matching digest or no digest at all gives Start. A bad signature
        // still gives Unverified, and a digest that differs gives ChecksumMismatch.
        QTest::newRow("https, digest") << true << "ab" << https << absent << int(InstallerVerdict::Start);
        QTest::newRow("https, nothing stated") << true << "" << https << absent << int(InstallerVerdict::Start);
        QTest::newRow("https, bad signature") << true << "" << https << bad << int(InstallerVerdict::Unverified);
        QTest::newRow("https, digest differs") << true << "cd" << https << absent
                                               << int(InstallerVerdict::ChecksumMismatch);
        // One plain-HTTP hop anywhere on the road, whether in a redirect or in the version answer,
        // makes it Unverified. So does an empty road.
        QTest::newRow("https answer, redirect to http")
            << true << "" << QStringList{"https://m/version", "https://m/install", "http://cdn/install"} << absent
            << int(InstallerVerdict::Unverified);
        QTest::newRow("http answer, https download")
            << true << "ab" << QStringList{"http://m/version", "https://m/install"} << absent
            << int(InstallerVerdict::Unverified);
        QTest::newRow("no road recorded") << true << "" << QStringList{} << absent << int(InstallerVerdict::Unverified);
        // A failed download gives DownloadFailed even with HTTPS hops and a good signature.
        QTest::newRow("cut file, good signature") << false << "" << https << good << int(InstallerVerdict::DownloadFailed);
    }
    void verdictTable()
    {
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        QFETCH(QStringList, hops);
        QFETCH(int, signature);
        QFETCH(int, verdict);
        InstallerEvidence evidence;
        // The enums travel as ints in the table and are cast back here.
        evidence.downloadOk = ok;
        evidence.expectedSha256 = expected;
        evidence.actualSha256 = QStringLiteral("AB");
        for (const QString &hop : hops)
            evidence.hops << QUrl(hop);
        evidence.signature = SignatureCheck(signature);
        QCOMPARE(int(installerVerdict(evidence)), verdict);
    }

    // The signature check itself, with the key and signature texts it accepts.
    void signatureCheck()
    {
        const QByteArray digest = sha512("installer bytes");
        const QByteArray sig = m_key.sign(digest);
        // Raw bytes are accepted for the signature. The two calls that follow show base64 and hex
        // accepted for both key and signature, with a trailing newline on the base64 signature.
        QVERIFY(verifyInstallerSignature(m_key.publicKey(), digest, decodeInstallerSignature(sig)));
        QVERIFY(verifyInstallerSignature(decodeUpdateKey(m_key.publicKey().toBase64()), digest,
                                         decodeInstallerSignature(sig.toBase64() + "\n")));
        QVERIFY(verifyInstallerSignature(decodeUpdateKey(m_key.publicKey().toHex()), digest,
                                         decodeInstallerSignature(sig.toHex())));
        // Refused: a foreign key, a different digest, a signature with one bit of byte 10 flipped,
        // and an empty key.
        QVERIFY(!verifyInstallerSignature(m_otherKey.publicKey(), digest, sig));
        QVERIFY(!verifyInstallerSignature(m_key.publicKey(), sha512("other bytes"), sig));
        QByteArray flipped = sig;
        flipped[10] = char(flipped[10] ^ 1);
        QVERIFY(!verifyInstallerSignature(m_key.publicKey(), digest, flipped));
        QVERIFY(!verifyInstallerSignature(QByteArray(), digest, sig));
        // Text that does not decode to 32 key bytes gives an empty key, and 63 bytes are one short
        // of a signature.
        QVERIFY(decodeUpdateKey("short").isEmpty());
        QVERIFY(decodeInstallerSignature(sig.left(63)).isEmpty());
        // This build was configured without a key unless one was given.
        QCOMPARE(builtInUpdateKey().size() % 32, 0);
    }

    // A program installed as a Debian package is replaced by a package, through
    // the package tool and the privilege prompt, never by running the download.
    void debianPlan_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("signatureUrl");
        QTest::addColumn<QString>("pageUrl");
        // Derived addresses: the installer's signature is its URL plus ".sig", the deb's signature
        // is the deb URL plus ".sig", and the page is the download_url.
        const QJsonObject both{{"version_code", 1011}, {"download_url", "http://m/i/install"},
                               {"deb_url", "http://m/i/lumbra_1.0.11_amd64.deb"}};
        QTest::newRow("package, deb offered") << true << both << int(UpdatePlan::DebianPackage)
                                              << "http://m/i/lumbra_1.0.11_amd64.deb"
                                              << "http://m/i/lumbra_1.0.11_amd64.deb.sig" << "http://m/i/install";
        // A packaged program with no deb on offer falls back to updating by hand, keeping only the
        // page.
        QTest::newRow("package, no deb") << true << QJsonObject{{"version_code", 1011}, {"download_url", "http://m/i/install"}}
                                         << int(UpdatePlan::ByHand) << "" << "" << "http://m/i/install";
        QTest::newRow("not a package") << false << both << int(UpdatePlan::Installer) << "http://m/i/install"
                                       << "http://m/i/install.sig" << "http://m/i/install";
        // Addresses stated in the answer replace the derived signature and page addresses, for the
        // installer and for the deb alike.
        QJsonObject stated = both;
        stated.insert("signature_url", "https://keys.example/install.sig");
        stated.insert("deb_signature_url", "https://keys.example/deb.sig");
        stated.insert("page_url", "https://m/download");
        QTest::newRow("stated signature, installer") << false << stated << int(UpdatePlan::Installer)
                                                     << "http://m/i/install" << "https://keys.example/install.sig"
                                                     << "https://m/download";
        QTest::newRow("stated signature, deb") << true << stated << int(UpdatePlan::DebianPackage)
                                               << "http://m/i/lumbra_1.0.11_amd64.deb" << "https://keys.example/deb.sig"
                                               << "https://m/download";
        // A file URL is no usable address: by hand, with every address empty.
        QTest::newRow("no usable address") << false << QJsonObject{{"version_code", 1011}, {"download_url", "file:///bin/sh"}}
                                           << int(UpdatePlan::ByHand) << "" << "" << "";
    }
    void debianPlan()
    {
        QFETCH(bool, packaged);
        QFETCH(QJsonObject, answer);
        QFETCH(int, kind);
        QFETCH(QString, url);
        QFETCH(QString, signatureUrl);
        QFETCH(QString, pageUrl);
        // The answer goes through its JSON bytes and the same parser the program uses.
        const UpdatePlan plan = updatePlan(parseVersionAnswer(QJsonDocument(answer).toJson()), packaged);
        QCOMPARE(int(plan.kind), kind);
        QCOMPARE(plan.url.toString(), url);
        QCOMPARE(plan.signatureUrl.toString(), signatureUrl);
        QCOMPARE(plan.pageUrl.toString(), pageUrl);
    }

    // pkexec asks for privileges, and apt-get's "-y" installs without asking for confirmation.
    void debInstallArguments_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("command");
        QTest::newRow("absolute") << "/home/u/.local/share/lumbra/tmp/update-a1/lumbra-update.deb"
                                  << QStringList{"pkexec", "apt-get", "install", "-y",
                                                 "/home/u/.local/share/lumbra/tmp/update-a1/lumbra-update.deb"};
        // A bare name would be taken for a package of the archive.
        QTest::newRow("bare name") << "lumbra.deb" << QStringList{"pkexec", "apt-get", "install", "-y", "./lumbra.deb"};
    }
    void debInstallArguments()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, command);
        QCOMPARE(debInstallCommand(path), command);
    }

private:
    // Requests for exactly this path (a prefix would count the signature's too).
    int requestsOf(const QString &path)
    {
        int count = 0;
        for (const QJsonValue &request : m_market->requests(path))
            count += request.toObject().value("path").toString() == path ? 1 : 0;
        return count;
    }

    // Owns the simulator process; m_market is borrowed from it in initTestCase and is null until
    // then.
    TestPeers m_peers;
    MarketSim *m_market = nullptr;
    // Stands for the publisher's key; m_otherKey signs the foreign signatures.
    SigningKey m_key;
    SigningKey m_otherKey;
    // Holds the run markers of every row and is removed with the test object.
    QTemporaryDir m_dir;
};

LUMBRA_TEST_MAIN(TestUpdateApplication)
#include "tst_updateapplication.moc"
