// Models of several phones at once, read over the real adb server from
// simulated phones of every profile, each its own device.
#include "device/phonemodelreader.h"
#include "device/trackingparser.h"
#include "support/adbserver.h"
#include "support/simphonegroup.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace {

PhoneList listFromServer(quint16 port)
{
    PhoneList list;
    list.update(TrackingParser::parseDeviceList(AdbServer::hostQuery(port, "host:devices")));
    return list;
}

} // namespace

class TestPhoneModelReader : public QObject
{
    Q_OBJECT

private slots:
    void modelOutput_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("model");
        QTest::addRow("one line") << QStringList{"Pixel 7\r\n"} << "Pixel 7";
        QTest::addRow("empty property") << QStringList{"\n"} << "";
        QTest::addRow("nothing") << QStringList{} << "";
        QTest::addRow("blank first") << QStringList{"\n", " X1 \n"} << "X1";
        QTest::addRow("overlong") << QStringList{QString(500, QLatin1Char('M'))} << QString(100, QLatin1Char('M'));
    }
    void modelOutput()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, model);
        QCOMPARE(PhoneModelReader::modelFromOutput(lines), model);
    }

    void readsEveryUsablePhoneOnce()
    {
        AdbServer adb;
        QVERIFY2(adb.isRunning(), "adb server did not start");
        SimPhoneGroup phones(4);
        QVERIFY(phones.isRunning());
        QVERIFY(phones.waitAttached());
        // One phone whose property is empty: it stays nameless, the others are read.
        phones.at(3).config({{"getprop", QJsonObject{{"ro.product.model", ""}}}});

        PhoneList list = listFromServer(adb.port());
        QCOMPARE(list.count(), 4);
        PhoneModelReader reader;
        QSignalSpy read(&reader, &PhoneModelReader::modelRead);
        reader.readMissing(list);
        QCOMPARE(reader.reading().size(), 4);
        // A second list while the reads run starts none twice.
        reader.readMissing(list);
        QCOMPARE(reader.reading().size(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(reader.reading().isEmpty(), 30000);
        QCOMPARE(read.count(), 3);
        for (const QList<QVariant> &args : read)
            QVERIFY(list.setModel(args.at(0).toString(), args.at(1).toString()));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(list.find(phones.at(i).serial()).handle.model, phones.model(i));
        QCOMPARE(list.find(phones.at(3).serial()).handle.model, QString());

        // Phones with a model are not read again; a phone plugged in later is.
        SimPhone &late = phones.add(QStringLiteral("Late Phone"));
        QVERIFY(late.waitAttached());
        PhoneList later = listFromServer(adb.port());
        for (const ListedPhone &p : list.phones())
            later.setModel(p.handle.serial, p.handle.model);
        read.clear();
        reader.readMissing(later);
        QCOMPARE(reader.reading().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(reader.reading().isEmpty(), 30000);
        QCOMPARE(read.count(), 1);
        QCOMPARE(read.at(0).at(0).toString(), late.serial());
        QCOMPARE(read.at(0).at(1).toString(), QStringLiteral("Late Phone"));
    }
};

LUMBRA_TEST_MAIN(TestPhoneModelReader)
#include "tst_phonemodelreader.moc"
