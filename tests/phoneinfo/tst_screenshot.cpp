// Screenshots through the real adb server from the simulated phone.
#include "device/threadscreenshot.h"
#include "support/logrecorder.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

// The simulated phone's picture at full depth.
QRgb simPixel(int x, int y)
{
    // Each channel is taken from the coordinates mod 256. For example, (300, 280) gives r=44, g=24
    // and b=580&255=68. Images wider or taller than 255 make the pattern wrap.
    return qRgb(x & 255, y & 255, (x + y) & 255);
}

// The same picture after a trip through 5/6/5 bits, widened back to 8.
QRgb simPixel565(int x, int y)
{
    // Each channel is cut to its 5- or 6-bit value, and its top bits are then copied into the
    // freed low bits. So r=5 widens to 40|1=41, and the maximum 31 widens to 248|7=255.
    const int r = (x & 255) >> 3, g = (y & 255) >> 2, b = ((x + y) & 255) >> 3;
    return qRgb((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

// The first pixel that differs, as text; empty when the image is the picture.
QString firstDifference(const QImage &image, bool depth565)
{
    // The scan goes row by row and stops at the first mismatch. Both colours are printed as hex
    // numbers 8 characters wide, so a failure names a single pixel.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = depth565 ? simPixel565(x, y) : simPixel(x, y);
            if (image.pixel(x, y) != want)
                return QStringLiteral("(%1,%2): %3 instead of %4")
                    .arg(x).arg(y).arg(image.pixel(x, y), 8, 16).arg(want, 8, 16);
        }
    }
    return QString();
}

// Peak virtual size of this process in KiB.
qint64 peakVirtualKiB()
{
    // The VmPeak line looks like "VmPeak:  12345 kB". The 7 characters of the tag are cut off, the
    // rest is trimmed, and the first space-separated token is returned. The result is -1 when the
    // file cannot be read or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    // With no serial given, pickDevice skips the offline emulator and takes the recovery device,
    // setting legacy. An explicit serial is returned only if that device is usable. Otherwise the
    // result is empty and another phone is never chosen. hostRequest prefixes the adb request with
    // its length as 4 hex digits: the 29-character request gets "001d".
    void deviceList()
    {
        const auto devices = TrackingParser::parseDeviceList(
            "emulator-5554\toffline\n127.0.0.1:4000\trecovery\nabc\tdevice\n");
        QCOMPARE(devices.size(), 3);
        bool legacy = false;
        QCOMPARE(ThreadScreenshot::pickDevice(devices, &legacy), QStringLiteral("127.0.0.1:4000"));
        QVERIFY(legacy);
        QCOMPARE(ThreadScreenshot::pickDevice(devices, &legacy, "abc"), QStringLiteral("abc"));
        QVERIFY(!legacy);
        // Another phone is never read in place of the one asked for.
        QCOMPARE(ThreadScreenshot::pickDevice(devices, &legacy, "emulator-5554"), QString());
        QCOMPARE(ThreadScreenshot::pickDevice(TrackingParser::parseDeviceList("x\tunauthorized\n"), &legacy),
                 QString());
        QCOMPARE(ThreadScreenshot::hostRequest("host:transport:127.0.0.1:4000"),
                 QByteArray("001dhost:transport:127.0.0.1:4000"));
    }

    void initTestCase()
    {
        // The adb server and its simulated peers are started once and shared by every test.
        // error() explains a failed start.
        QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
    }

    void cleanupTestCase() { m_peers.stop(); }
    // Each test makes its own phone.
    void cleanup() { m_peers.removePhones(); }

    // With no phone attached, the thread must report failure within 10 s and never emit a picture.
    void noPhone()
    {
        ThreadScreenshot thread;
        QSignalSpy failed(&thread, &ThreadScreenshot::failed);
        QSignalSpy got(&thread, &ThreadScreenshot::gotScreenshot);
        thread.start();
        QVERIFY(failed.wait(10000));
        QCOMPARE(got.count(), 0);
    }

    void knownPicture_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("depth565");
        // A width and height above 255 exercise the wrap-around of the pattern. The RGB565 row
        // also uses an odd width.
        QTest::newRow("RGBA8888") << "RGBA8888" << 300 << 280 << false;
        QTest::newRow("RGBX8888") << "RGBX8888" << 64 << 48 << false;
        QTest::newRow("BGRA8888") << "BGRA8888" << 64 << 48 << false;
        QTest::newRow("RGB565") << "RGB565" << 301 << 270 << true;
    }

    void knownPicture()
    {
        QFETCH(QString, format);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, depth565);
        SimPhone *phone = m_peers.addPhone();
        QVERIFY2(phone, qPrintable(m_peers.error()));
        phone->config({{"framebuffer", QJsonObject{{"width", width}, {"height", height}, {"format", format}}}});
        ThreadScreenshot thread;
        QSignalSpy got(&thread, &ThreadScreenshot::gotScreenshot);
        thread.start();
        // gotScreenshot carries the image, the width and the height, in that order.
        QVERIFY(got.wait(20000));
        const QImage image = got.at(0).at(0).value<QImage>();
        QCOMPARE(got.at(0).at(1).toInt(), width);
        QCOMPARE(got.at(0).at(2).toInt(), height);
        QCOMPARE(image.size(), QSize(width, height));
        // Even the formats with an alpha byte must produce an image without an alpha channel.
        QVERIFY(!image.hasAlphaChannel());
        const QString difference = firstDifference(image, depth565);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // This confirms the picture was read through the phone's "framebuffer:" service.
        QVERIFY(phone->services().contains(QStringLiteral("framebuffer:")));
    }

    // Recovery mode sends the short header and waits for the nudge before the pixels.
    void legacyHeader()
    {
        TestPeers::Phone recovering;
        recovering.state = QStringLiteral("recovery");
        // A device in recovery state is picked with legacy set. Its picture must match the 5/6/5
        // version of the pattern.
        SimPhone *phone = m_peers.addPhone(recovering);
        QVERIFY2(phone, qPrintable(m_peers.error()));
        phone->config({{"framebuffer", QJsonObject{{"width", 123}, {"height", 77}}}});
        ThreadScreenshot thread;
        QSignalSpy got(&thread, &ThreadScreenshot::gotScreenshot);
        thread.start();
        QVERIFY(got.wait(20000));
        const QImage image = got.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(123, 77));
        const QString difference = firstDifference(image, true);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void hostileHeader_data()
    {
        QTest::addColumn<QJsonObject>("header");
        QTest::addColumn<QString>("reason");
        QTest::newRow("huge sides") << QJsonObject{{"width", 60000}, {"height", 60000},
                                                   {"size", qint64(0xffffffff)}}
                                    << "too large";
        // 16384 × 16384 × 4 is 1073741824 bytes. That is within the side limits, but the failure
        // is expected to cite the 64 MB limit.
        QTest::newRow("1 GB of pixels within the side limits")
            << QJsonObject{{"width", 16384}, {"height", 16384}, {"size", qint64(16384) * 16384 * 4}} << "64 MB limit";
        QTest::newRow("deep pixels") << QJsonObject{{"bpp", 4096}} << "too deep";
        QTest::newRow("zero width") << QJsonObject{{"width", 0}} << "empty";
        QTest::newRow("size below the pixels") << QJsonObject{{"size", 16}} << "cannot hold";
    }

    void hostileHeader()
    {
        QFETCH(QJsonObject, header);
        QFETCH(QString, reason);
        SimPhone *phone = m_peers.addPhone();
        QVERIFY2(phone, qPrintable(m_peers.error()));
        // The configured header replaces the real 64 × 64 one, so the thread sees only the hostile
        // values.
        phone->config({{"framebuffer", QJsonObject{{"width", 64}, {"height", 64}, {"header", header}}}});
        // The recorder is cleared so that only this run's messages are checked. The scope guard
        // uninstalls it even when a QVERIFY returns early.
        lumbra::test::LogRecorder::install();
        lumbra::test::LogRecorder::clear();
        auto stopRecording = qScopeGuard([] { lumbra::test::LogRecorder::uninstall(); });
        // Peak growth must stay under 256 MiB, which is 256 × 1024 KiB. For example, the 4 GiB
        // size announced by the "huge sides" row must never be allocated.
        const qint64 peakBefore = peakVirtualKiB();
        ThreadScreenshot thread;
        QSignalSpy failed(&thread, &ThreadScreenshot::failed);
        QSignalSpy got(&thread, &ThreadScreenshot::gotScreenshot);
        thread.start();
        QVERIFY(failed.wait(10000));
        QVERIFY2(failed.at(0).at(0).toString().contains(reason), qPrintable(failed.at(0).at(0).toString()));
        // After failing, the thread must also finish running within 5 s.
        QVERIFY(thread.wait(5000));
        QCOMPARE(got.count(), 0);
        // The log says why there is no picture.
        QVERIFY(lumbra::test::LogRecorder::contains(QStringLiteral("screenshot:")));
        QVERIFY(lumbra::test::LogRecorder::contains(reason));
        // No buffer of the announced size was ever reserved.
        QVERIFY2(peakVirtualKiB() - peakBefore < 256 * 1024,
                 qPrintable(QString::number(peakVirtualKiB() - peakBefore)));
    }

    // A phone that stops sending holds the thread no longer than the limit.
    void stalledPixels()
    {
        SimPhone *phone = m_peers.addPhone();
        QVERIFY2(phone, qPrintable(m_peers.error()));
        phone->config({{"framebuffer", QJsonObject{{"width", 100}, {"height", 100}, {"stall_after", 1000}}}});
        ThreadScreenshot thread;
        // The failure must arrive within the 15 s wait and name "too slow", so the stall ends the
        // collection instead of blocking.
        thread.setCollectLimit(1500);
        QSignalSpy failed(&thread, &ThreadScreenshot::failed);
        thread.start();
        QVERIFY(failed.wait(15000));
        QVERIFY2(failed.at(0).at(0).toString().contains("too slow"), qPrintable(failed.at(0).at(0).toString()));
    }

private:
    // A single TestPeers instance serves all tests. cleanup removes each test's phones, while the
    // server keeps running until cleanupTestCase.
    TestPeers m_peers;
};

Q_DECLARE_METATYPE(QJsonObject)

LUMBRA_TEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
