// The phone's getprop and df texts read into properties and storage figures.
#include "device/phoneproperties.h"
#include "device/storageparser.h"
#include "support/testmain.h"

#include <QTest>

// Each _data slot adds named columns and rows, and QTest runs the matching slot once per row,
// where QFETCH and QTEST read that row's values by column name.
class TestPhoneInfoParsing : public QObject
{
    Q_OBJECT

private slots:
    // The key is stored as an int so the enum can go into a data column and be compared as a
    // number. An exact property name maps to a key. A name that only starts with a known one, or
    // any other name, gives NoKey with an empty value.
    void getpropLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("model") << "[ro.product.model]: [Pixel 7]\n" << int(PhoneProperties::Model)
                               << "Pixel 7";
        // The CRLF row checks that the trailing carriage return is not kept as part of the value.
        QTest::newRow("model crlf") << "[ro.product.model]: [MI 2S]\r\n" << int(PhoneProperties::Model)
                                    << "MI 2S";
        QTest::newRow("baseband") << "[ro.baseband]: [msm]\n" << int(PhoneProperties::Baseband) << "msm";
        QTest::newRow("bootloader") << "[ro.bootloader]: [unknown]\n" << int(PhoneProperties::Bootloader)
                                    << "unknown";
        QTest::newRow("display id") << "[ro.build.display.id]: [TQ3A.230805.001]\n"
                                    << int(PhoneProperties::BuildDisplayId) << "TQ3A.230805.001";
        // The operator name is non-ASCII and must come back unchanged, so the line is handled as
        // QString text and not as bytes.
        QTest::newRow("operator") << "[gsm.operator.alpha]: [中国移动]\n"
                                  << int(PhoneProperties::OperatorName) << "中国移动";
        // For "[A [B]]" the expected value is "A B", so the inner brackets are not kept in the
        // value.
        QTest::newRow("brackets inside value") << "[ro.product.model]: [A [B]]\n"
                                               << int(PhoneProperties::Model) << "A B";
        // Empty brackets still give the key, but with an empty value.
        QTest::newRow("empty value") << "[gsm.operator.alpha]: []\n" << int(PhoneProperties::OperatorName)
                                     << "";
        QTest::newRow("longer name") << "[ro.product.model.extra]: [x]\n" << int(PhoneProperties::NoKey)
                                     << "";
        QTest::newRow("other") << "[ro.product.brand]: [google]\n" << int(PhoneProperties::NoKey) << "";
        QTest::newRow("blank") << "" << int(PhoneProperties::NoKey) << "";
    }

    void getpropLine()
    {
        QFETCH(QString, line);
        QFETCH(int, key);
        QString value;
        // parseLine returns the key and writes the value through the pointer. Because value starts
        // empty, the NoKey rows also check that nothing was written into it.
        QCOMPARE(int(PhoneProperties::parseLine(line, &value)), key);
        QTEST(value, "value");
    }

    // Suffixes are binary and either case is accepted: g is a shift by 30, m by 20 and k is times
    // 1024. A bare number is bytes. A fraction, junk, or a number that overflows qint64 once
    // scaled all give 0. For example, 99999999999999999 times 2^30 is about 1e26, well above the
    // qint64 limit of about 9.2e18.
    void sizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");
        // 2 << 30 is 2147483648 bytes.
        QTest::newRow("giga") << "2g" << (qint64(2) << 30);
        QTest::newRow("giga upper") << "3G" << (qint64(3) << 30);
        QTest::newRow("mega") << "512M" << (qint64(512) << 20);
        QTest::newRow("kilo") << "4096k" << qint64(4096 * 1024);
        QTest::newRow("plain") << "1000" << qint64(1000);
        QTest::newRow("decimal") << "1.5g" << qint64(0);
        QTest::newRow("junk") << "abc" << qint64(0);
        QTest::newRow("overflow") << "99999999999999999g" << qint64(0);
    }

    void sizes()
    {
        QFETCH(QString, text);
        QTEST(StorageParser::toBytes(text), "bytes");
    }

    // "system" means the figures of the /data line and "card" means the memory card's figures.
    // cardFolder is the mount folder the card figures were read from.
    void df_data()
    {
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<bool>("system");
        QTest::addColumn<qint64>("systemUsed");
        QTest::addColumn<qint64>("systemAvailable");
        QTest::addColumn<bool>("card");
        QTest::addColumn<qint64>("cardUsed");
        QTest::addColumn<qint64>("cardAvailable");
        QTest::addColumn<QString>("cardFolder");

        // The system figures come from /data and not from /system or /data/media. The expected 2G
        // used and 4G free match the /data row only.
        QTest::newRow("unit letters")
            << QStringList{"Filesystem               Size     Used     Free   Blksize\n",
                           "/dev                   451M      32K     451M   4096\n",
                           "/system                  1G     800M     224M   4096\n",
                           "/data                    6G       2G       4G   4096\n",
                           "/data/media              6G       2G       4G   4096\n",
                           "/mnt/sdcard             14G       3G      11G   32768\n", ""}
            << true << (qint64(2) << 30) << (qint64(4) << 30) << true << (qint64(3) << 30)
            << (qint64(11) << 30) << "/mnt/sdcard";
        // The mount point is the last column here and the figures are 1K blocks. So 1200000 used
        // is 1228800000 bytes. /storage/sdcard0 counts as the card.
        QTest::newRow("no unit letters")
            << QStringList{"Filesystem     1K-blocks    Used Available Use% Mounted on\n",
                           "/dev/block/dm-5  5000000 1200000   3800000  24% /data\n",
                           "/dev/fuse       20000000 5000000  15000000  25% /storage/sdcard0\n"}
            // 1K blocks: 1024 bytes each, not 1000.
            << true << qint64(1200000) * 1024 << qint64(3800000) * 1024 << true << qint64(5000000) * 1024
            << qint64(15000000) * 1024 << "/storage/sdcard0";
        // The device name dm-44 ends in digits, and these must not be read as a figure. With no
        // card line, the card stays not found and the folder stays empty.
        QTest::newRow("device name ending in digits")
            << QStringList{"Filesystem            1K-blocks     Used Available Use% Mounted on\n",
                           "/dev/block/dm-44      115058424 30498812  84428540  27% /data\n"}
            << true << qint64(30498812) * 1024 << qint64(84428540) * 1024 << false << qint64(0) << qint64(0) << "";
        // The older "total, used, available" wording yields the same figures. 300M used is 300 <<
        // 20 bytes.
        QTest::newRow("old words form")
            << QStringList{"/data: 1G total, 300M used, 700M available (block size 4096)\n",
                           "/mnt/sdcard: 8G total, 2G used, 6G available (block size 32768)\n"}
            << true << (qint64(300) << 20) << (qint64(700) << 20) << true << (qint64(2) << 30)
            << (qint64(6) << 30) << "/mnt/sdcard";
        QTest::newRow("no memory card")
            << QStringList{"/system   1G  800M  224M  4096\n", "/data   6G   2G   4G   4096\n",
                           "/cache  100M  10M  90M 4096\n"}
            << true << (qint64(2) << 30) << (qint64(4) << 30) << false << qint64(0) << qint64(0) << "";
        // A sub-folder of /data does not stand in for /data itself.
        QTest::newRow("only sub-folders of /data")
            << QStringList{"/data/media   6G   2G   4G   4096\n"}
            << false << qint64(0) << qint64(0) << false << qint64(0) << qint64(0) << "";
        // Totals of 100 bytes for /data and 800k for the card are both expected to count as not
        // found.
        QTest::newRow("too small to count")
            << QStringList{"/data   100  10  90 4096\n", "/mnt/sdcard   800k  10k  790k 4096\n"}
            << false << qint64(0) << qint64(0) << false << qint64(0) << qint64(0) << "";
        // The second /data line is ignored, and /sdcard is kept over the later /mnt/sdcard line.
        // So the first matching line for each part wins.
        QTest::newRow("first line wins")
            << QStringList{"/data   6G   2G   4G   4096\n", "/data   9G   1G   8G   4096\n",
                           "/sdcard   8G   1G   7G   4096\n", "/mnt/sdcard   9G   9G   9G   4096\n"}
            << true << (qint64(2) << 30) << (qint64(4) << 30) << true << (qint64(1) << 30)
            << (qint64(7) << 30) << "/sdcard";
        QTest::newRow("error text") << QStringList{"error: no devices/emulators found\n"} << false
                                    << qint64(0) << qint64(0) << false << qint64(0) << qint64(0) << "";
    }

    void df()
    {
        QFETCH(QStringList, output);
        // The raw output is first passed through usefulLines, and parse reads only what that
        // returns.
        const StorageReport r = StorageParser::parse(StorageParser::usefulLines(output));
        QTEST(r.system.found, "system");
        QTEST(r.system.used, "systemUsed");
        QTEST(r.system.available, "systemAvailable");
        QTEST(r.card.found, "card");
        QTEST(r.card.used, "cardUsed");
        QTEST(r.card.available, "cardAvailable");
        QTEST(r.cardFolder, "cardFolder");
        // complete() must be true exactly when both the system and the card figures were found.
        QCOMPARE(r.complete(), r.system.found && r.card.found);
    }

    void foundFlagsAreKept()
    {
        StorageReport start;
        start.system = {true, 1, 2};
        // parse takes a starting report. A part already marked found keeps its figures, so used
        // stays 1 instead of becoming the 2G from the /data line.
        const StorageReport r = StorageParser::parse({"/data   6G   2G   4G   4096"}, start);
        QCOMPARE(r.system.used, qint64(1));
    }
};

LUMBRA_TEST_MAIN(TestPhoneInfoParsing)
#include "tst_phoneinfoparsing.moc"
