// The program's own update against the market simulator: the version answer,
// the offer, and the download that may only start a whole, genuine installer.
#include "support/testmain.h"

#include "app/weblog.h"
#include "prefs/updateapplication.h"
#include "prefs/versionanswer.h"
#include "support/marketsim.h"
#include "support/textfile.h"
#include "ui/messagedlg.h"
#include "ui/updatedlg.h"
#include "ui/updatetipdlg.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using lumbra::test::readText;

namespace {
const QString versionPath = QStringLiteral("/webservice/rest/version/client/1000");
const QString installerPath = QStringLiteral("/download/client/install");

MessageDlg *visibleMessage()
{
    for (QWidget *tl : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<MessageDlg *>(tl); d && d->isVisible())
            return d;
    }
    return nullptr;
}

void closeNotices()
{
    for (QWidget *tl : QApplication::topLevelWidgets()) {
        if (qobject_cast<MessageDlg *>(tl) || qobject_cast<UpdateTipDlg *>(tl))
            delete tl;
    }
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}
} // namespace

class TestUpdateApplication : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_market = new MarketSim;
        QVERIFY(m_market->isRunning());
        qputenv("LUMBRA_MARKET_URL", m_market->url().toUtf8());
        QVERIFY(m_dir.isValid());
    }
    void cleanupTestCase() { delete m_market; }
    void init() { QVERIFY(m_market->reset()); }
    void cleanup() { closeNotices(); }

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
        QCOMPARE(state.first().first().toBool(), false);
        QVERIFY(!update.offerDialog());
        const QJsonArray seen = m_market->requests(versionPath);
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
        QTRY_VERIFY_WITH_TIMEOUT(update.offerDialog() && update.offerDialog()->isVisible(), 10000);
        QCOMPARE(update.offerDialog()->versionText(), QStringLiteral("1.0.11"));
        QCOMPARE(update.offerDialog()->updateInfo(), QStringLiteral("<b>修复</b>若干问题"));
        QCOMPARE(state.count(), 0);

        // Declining downloads nothing.
        QSignalSpy cancelled(&update, &UpdateApplication::cancelUpdate);
        update.offerDialog()->clickedCancel();
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(state.count(), 0);
        QTest::qWait(200);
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

    void download_data()
    {
        QTest::addColumn<QString>("checksum");      // "right", "wrong" or "" (none)
        QTest::addColumn<QVariant>("stallAfter");   // bytes sent before the server goes quiet
        QTest::addColumn<double>("stallSeconds");
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QString>("message");       // empty: the installer starts
        QTest::newRow("right checksum starts") << "right" << QVariant() << 0.0 << "download/client/install" << "";
        QTest::newRow("wrong checksum refused") << "wrong" << QVariant() << 0.0 << "download/client/install"
                                                << installerVerdictMessage(InstallerVerdict::ChecksumMismatch);
        QTest::newRow("no checksum over http refused") << "" << QVariant() << 0.0 << "download/client/install"
                                                       << installerVerdictMessage(InstallerVerdict::Unverified);
        QTest::newRow("cut short refused") << "right" << QVariant(10) << 0.3 << "download/client/install"
                                           << installerVerdictMessage(InstallerVerdict::DownloadFailed);
        QTest::newRow("hanging download ends") << "right" << QVariant(10) << 20.0 << "download/client/install"
                                               << QStringLiteral("更新程序下载超时，请检查网络后重试");
        QTest::newRow("missing file refused") << "right" << QVariant() << 0.0 << "download/client/none"
                                              << installerVerdictMessage(InstallerVerdict::DownloadFailed);
    }
    void download()
    {
        QFETCH(QString, checksum);
        QFETCH(QVariant, stallAfter);
        QFETCH(double, stallSeconds);
        QFETCH(QString, urlPath);
        QFETCH(QString, message);

        const QString marker = m_dir.filePath(QStringLiteral("started-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const QByteArray script = QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8();
        QJsonObject answer{{"version_code", 1011}, {"download_url", m_market->url() + urlPath}, {"description", "x"}};
        if (checksum == QLatin1String("right"))
            answer.insert("sha256", sha256Hex(script).toUpper());
        else if (checksum == QLatin1String("wrong"))
            answer.insert("sha256", sha256Hex("something else"));
        QJsonObject config{{"client_version", answer}, {"client_installer", QString::fromUtf8(script)},
                           {"client_installer_stall_s", stallSeconds}};
        if (stallAfter.isValid())
            config.insert("client_installer_stall_after", stallAfter.toInt());
        QVERIFY(m_market->configure(config));

        UpdateApplication update;
        update.setModalProgress(false);
        update.setStallLimit(1500);
        QSignalSpy state(&update, &UpdateApplication::updateState);
        QSignalSpy started(&update, &UpdateApplication::installerStarted);
        QSignalSpy failed(&update, &UpdateApplication::updateFailed);
        update.start();
        QTRY_VERIFY_WITH_TIMEOUT(update.offerDialog(), 10000);
        update.offerDialog()->clickedOk();
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.first().first().toBool(), true);

        if (message.isEmpty()) {
            QVERIFY(started.wait(10000));
            QCOMPARE(started.first().first().toString(), UpdateApplication::installerPath());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
            QCOMPARE(failed.count(), 0);
            QVERIFY(!visibleMessage());
        } else {
            QVERIFY(failed.wait(10000));
            QCOMPARE(failed.first().first().toString(), message);
            QCOMPARE(started.count(), 0);
            QVERIFY(!QFileInfo::exists(UpdateApplication::installerPath()));
            QVERIFY(visibleMessage());
            QCOMPARE(visibleMessage()->message(), message);
            QTest::qWait(300);
            QVERIFY2(!QFileInfo::exists(marker), "a refused installer ran");
        }
        QVERIFY(!update.progressDialog() || !update.progressDialog()->isVisible());
    }

    void verdictTable_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("actual");
        QTest::addColumn<bool>("https");
        QTest::addColumn<int>("verdict");
        QTest::newRow("match") << true << "ab" << "AB" << false << int(InstallerVerdict::Start);
        QTest::newRow("mismatch even over https") << true << "ab" << "cd" << true << int(InstallerVerdict::ChecksumMismatch);
        QTest::newRow("no checksum, https") << true << "" << "cd" << true << int(InstallerVerdict::Start);
        QTest::newRow("no checksum, http") << true << "" << "cd" << false << int(InstallerVerdict::Unverified);
        QTest::newRow("failed download with matching sum") << false << "ab" << "ab" << true
                                                           << int(InstallerVerdict::DownloadFailed);
    }
    void verdictTable()
    {
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        QFETCH(QString, actual);
        QFETCH(bool, https);
        QFETCH(int, verdict);
        QCOMPARE(int(installerVerdict(ok, expected, actual, https)), verdict);
    }

private:
    MarketSim *m_market = nullptr;
    QTemporaryDir m_dir;
};

LUMBRA_TEST_MAIN(TestUpdateApplication)
#include "tst_updateapplication.moc"
