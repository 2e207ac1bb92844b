// The simulated phone and its fixtures, driven through the real adb server
// and client: every later phone test builds on these behaving like a phone.
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/ports.h"
#include "support/simphone.h"
#include "support/testmain.h"
#include "support/testpeers.h"

#include "app/paths.h"
#include "device/toolcommands.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// exitCode stays -1 when the process was stopped at its time limit.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs the adb tool with standard error merged into the output. If the run passes timeoutMs, the
// process is killed and given two seconds to end, and the result is the "<time limit>" text with
// exitCode -1.
Run adb(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(toolPath(QStringLiteral("adb")), arguments);
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        run.output = QStringLiteral("<time limit>");
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Reads until size bytes are in, or until five seconds pass with nothing new. It can return fewer
// bytes, so callers compare the size.
QByteArray readExactly(QTcpSocket &socket, qint64 size)
{
    QByteArray data;
    // Buffered bytes are taken first, because waitForReadyRead waits for new data even when some
    // is already buffered.
    while (data.size() < size && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(5000)))
        data += socket.read(size - data.size());
    return data;
}

// Sends one framed host request, for example "000cframebuffer:", and is true only when the
// four-byte answer is OKAY. After a FAIL, the reason is left unread on the socket.
bool hostRequest(QTcpSocket &socket, const QByteArray &service)
{
    socket.write(QByteArray::number(service.size(), 16).rightJustified(4, '0') + service);
    return readExactly(socket, 4) == "OKAY";
}

} // namespace

class TestSimPhone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attachesAndAnswersShell();
    void busyboxAppearsOncePushedAndExecutable();
    void pushPullRoundTrip();
    void installAndUninstallAnswers();
    void framebufferFollowsTheDocumentedPicture_data();
    void framebufferFollowsTheDocumentedPicture();
    void forwardReachesAHostService();
    void unplugAndReplug();
    void reattachesToARestartedServer();
    void severalPhonesAtOnce_data();
    void severalPhonesAtOnce();

private:
    // Holds the local files for push, pull and install. It is removed with the test object.
    QTemporaryDir m_dir;
    // Owns the adb server and the simulated phones. m_phone is the first phone, and every later
    // test uses it.
    TestPeers m_peers;
    SimPhone *m_phone = nullptr;
};

void TestSimPhone::initTestCase()
{
    QVERIFY2(m_peers.start(), qPrintable(m_peers.error()));
    m_phone = m_peers.addPhone();
    QVERIFY2(m_phone, qPrintable(m_peers.error()));
}

// Goes through the real adb client, so the shell answers are checked as a user of adb would see
// them.
void TestSimPhone::attachesAndAnswersShell()
{
    const QString serial = m_phone->serial();
    Run props = adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("getprop")});
    QVERIFY2(props.output.contains(QStringLiteral("[ro.product.model]: [SimPhone One]")), qPrintable(props.output));
    // UTF-8 all the way: the operator name is Chinese.
    QVERIFY2(props.output.contains(QStringLiteral("[gsm.operator.alpha]: [中国移动]")), qPrintable(props.output));
    Run df = adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("df")});
    QVERIFY(df.output.contains(QStringLiteral("/data")));
    QVERIFY(df.output.contains(QStringLiteral("/mnt/sdcard")));
    Run unknown = adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("frobnicate")});
    QCOMPARE(unknown.output.trimmed(), QStringLiteral("/system/bin/sh: frobnicate: not found"));
    // The phone keeps a record of the shell commands it received.
    QVERIFY(m_phone->shellCommands().contains(QStringLiteral("getprop")));
}

// The phone's own busybox path does not exist. A copy put there with mode 0644 still gives "not
// found", and only after chmod 755 does it run and print its banner. The rm at the end must remove
// it from the phone's files.
void TestSimPhone::busyboxAppearsOncePushedAndExecutable()
{
    const QString serial = m_phone->serial();
    const QString copy = QStringLiteral("/mnt/sdcard/busybox/busybox");
    QVERIFY(adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("/system/bin/busybox")})
                .output.contains(QStringLiteral("/system/bin/busybox: not found")));
    QVERIFY(m_phone->putFile(copy, QByteArray("ELF"), 0644));
    QVERIFY(adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), copy}).output.contains(QStringLiteral("not found")));
    adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("chmod 755 ") + copy});
    QVERIFY(adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), copy}).output.contains(QStringLiteral("BusyBox")));
    const Run listing = adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), copy + QStringLiteral(" ls -l /mnt/sdcard/busybox/busybox")});
    // The listing must be one ls -l line with exactly nine blank-separated fields.
    QCOMPARE(listing.output.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 9);
    adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("rm -f ") + copy});
    QVERIFY(m_phone->file(copy).isNull());
}

void TestSimPhone::pushPullRoundTrip()
{
    const QString serial = m_phone->serial();
    QByteArray content;
    // 7 is odd, so i * 7 runs through all 256 byte values in each stretch of 256. Over 300000
    // bytes, any byte that is lost or shifted shows in the compare.
    for (int i = 0; i < 300000; ++i)
        content += char(i * 7);
    // Blanks in both the local and the remote name check that such paths survive push and pull.
    const QString local = m_dir.filePath(QStringLiteral("blob with blank.bin"));
    QFile f(local);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    const QString remote = QStringLiteral("/mnt/sdcard/some dir/blob with blank.bin");
    const Run push = adb({QStringLiteral("-s"), serial, QStringLiteral("push"), local, remote});
    QVERIFY2(push.exitCode == 0, qPrintable(push.output));
    QCOMPARE(m_phone->file(remote), content);
    const QString back = m_dir.filePath(QStringLiteral("back.bin"));
    const Run pull = adb({QStringLiteral("-s"), serial, QStringLiteral("pull"), remote, back});
    QVERIFY2(pull.exitCode == 0, qPrintable(pull.output));
    QFile b(back);
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), content);
    // A pull of a path that does not exist must fail with a nonzero exit and say so.
    const Run missing = adb({QStringLiteral("-s"), serial, QStringLiteral("pull"), QStringLiteral("/nowhere.apk"), back});
    QVERIFY(missing.exitCode != 0);
    QVERIFY2(missing.output.contains(QStringLiteral("does not exist")), qPrintable(missing.output));
    // Quoted paths with blanks reach the shell as one word.
    const Run ls = adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("ls -l '/mnt/sdcard/some dir/'")});
    QVERIFY2(ls.output.contains(QStringLiteral("blob with blank.bin")), qPrintable(ls.output));
}

void TestSimPhone::installAndUninstallAnswers()
{
    const QString serial = m_phone->serial();
    ApkBuilder builder;
    const QString apk = builder.build({QStringLiteral("com.example.sim"), QStringLiteral("模拟"), 3},
                                        QStringLiteral("com.example.sim.apk"));
    QVERIFY2(!apk.isEmpty(), qPrintable(builder.error()));
    // A second install without -r must be refused as ALREADY_EXISTS, while -r replaces the app.
    // The listing then shows the app under /data/app with the "-1" suffix.
    Run first = adb({QStringLiteral("-s"), serial, QStringLiteral("install"), apk});
    QVERIFY2(first.output.contains(QStringLiteral("Success")), qPrintable(first.output));
    Run again = adb({QStringLiteral("-s"), serial, QStringLiteral("install"), apk});
    QVERIFY2(again.output.contains(QStringLiteral("Failure [INSTALL_FAILED_ALREADY_EXISTS]")), qPrintable(again.output));
    Run replace = adb({QStringLiteral("-s"), serial, QStringLiteral("install"), QStringLiteral("-r"), apk});
    QVERIFY2(replace.output.contains(QStringLiteral("Success")), qPrintable(replace.output));
    const Run listing = adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("ls -l /data/app/*.apk")});
    QVERIFY2(listing.output.contains(QStringLiteral("/data/app/com.example.sim-1.apk")), qPrintable(listing.output));

    // The app is uninstalled first, so the next install can only fail for lack of space and not
    // because it already exists. The flag is cleared afterwards so later installs work.
    m_phone->config({{QStringLiteral("storage_full"), true}});
    adb({QStringLiteral("-s"), serial, QStringLiteral("uninstall"), QStringLiteral("com.example.sim")});
    Run full = adb({QStringLiteral("-s"), serial, QStringLiteral("install"), apk});
    QVERIFY2(full.output.contains(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE")), qPrintable(full.output));
    m_phone->config({{QStringLiteral("storage_full"), false}});

    const QString notApk = m_dir.filePath(QStringLiteral("not.apk"));
    QFile junk(notApk);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is no zip");
    junk.close();
    Run bad = adb({QStringLiteral("-s"), serial, QStringLiteral("install"), notApk});
    QVERIFY2(bad.output.contains(QStringLiteral("Failure [INSTALL_PARSE_FAILED_NOT_APK]")), qPrintable(bad.output));
    Run unknown = adb({QStringLiteral("-s"), serial, QStringLiteral("uninstall"), QStringLiteral("com.example.none")});
    QVERIFY2(unknown.output.contains(QStringLiteral("Failure [DELETE_FAILED_INTERNAL_ERROR]")), qPrintable(unknown.output));

    // addApp places the APK in the system folder and returns one entry, whose label must keep its
    // UTF-8 text.
    const QJsonArray added = m_phone->addApp(apk, QStringLiteral("system"));
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first().toObject().value(QStringLiteral("label")).toString(), QStringLiteral("模拟"));
    QVERIFY(adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("ls -l /system/app/*.apk")})
                .output.contains(QStringLiteral("/system/app/com.example.sim.apk")));
}

void TestSimPhone::framebufferFollowsTheDocumentedPicture_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("bpp");
    QTest::addRow("RGBA8888") << QStringLiteral("RGBA8888") << 32;
    QTest::addRow("BGRA8888") << QStringLiteral("BGRA8888") << 32;
    QTest::addRow("RGB565") << QStringLiteral("RGB565") << 16;
}

// Talks to the adb server directly: a transport to this phone's serial, then the framebuffer
// service. Then come a 52-byte header of thirteen little-endian 32-bit fields and the raw pixels.
// The header is read as: version 1, bits per pixel, byte size, width, height, then offset and
// length for red, blue and green in that order. For 300 x 280 at 32 bpp the size is 336000 bytes,
// and at 16 bpp it is 168000.
void TestSimPhone::framebufferFollowsTheDocumentedPicture()
{
    QFETCH(QString, format);
    QFETCH(int, bpp);
    const int width = 300, height = 280;
    m_phone->config({{QStringLiteral("framebuffer"),
                      QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
                                  {QStringLiteral("format"), format}}}});
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_peers.adb()->port());
    QVERIFY(socket.waitForConnected(3000));
    QVERIFY(hostRequest(socket, "host:transport:" + m_phone->serial().toUtf8()));
    QVERIFY(hostRequest(socket, "framebuffer:"));
    const QByteArray header = readExactly(socket, 52);
    QCOMPARE(header.size(), 52);
    // Field i is the four bytes at offset 4 * i.
    auto field = [&](int i) { return qFromLittleEndian<quint32>(header.constData() + 4 * i); };
    QCOMPARE(field(0), 1u);
    QCOMPARE(int(field(1)), bpp);
    QCOMPARE(int(field(3)), width);
    QCOMPARE(int(field(4)), height);
    const int bytes = width * height * bpp / 8;
    QCOMPARE(int(field(2)), bytes);
    const QByteArray pixels = readExactly(socket, bytes);
    QCOMPARE(pixels.size(), bytes);
    // The points include corners and coordinates above 255, where the colour wraps. At (299, 0)
    // red is 299 & 255 = 43; at (260, 270) blue is 530 & 255 = 18.
    const int points[][2] = {{0, 0}, {1, 1}, {299, 0}, {17, 279}, {260, 270}};
    for (const auto &p : points) {
        const int x = p[0], y = p[1];
        // Pixel (x, y) sits at index y * width + x, stored in 4 or 2 little-endian bytes.
        const quint32 value = bpp == 32 ? qFromLittleEndian<quint32>(pixels.constData() + 4 * (y * width + x))
                                        : qFromLittleEndian<quint16>(pixels.constData() + 2 * (y * width + x));
        // Takes `length` bits starting at bit `offset`.
        auto component = [&](int offset, int length) { return (value >> offset) & ((1u << length) - 1); };
        const int r = x & 255, g = y & 255, b = (x + y) & 255;
        const int roff = int(field(5)), rlen = int(field(6)), boff = int(field(7)), blen = int(field(8));
        const int goff = int(field(9)), glen = int(field(10));
        // The expected value keeps only the top bits that fit the field. With a 5-bit red field, r
        // = 43 gives 43 >> 3 = 5.
        QCOMPARE(int(component(roff, rlen)), r >> (8 - rlen));
        QCOMPARE(int(component(goff, glen)), g >> (8 - glen));
        QCOMPARE(int(component(boff, blen)), b >> (8 - blen));
    }
}

void TestSimPhone::forwardReachesAHostService()
{
    QTcpServer service;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));
    // Below the range handed out for port 0: a released port from there could
    // meanwhile go to a stranger's listener, which the forward would reach.
    const quint16 local = lumbra::test::freePortBelowEphemeral();
    // The forward runs from the chosen local port to the listening service's port.
    const Run forward = adb({QStringLiteral("-s"), m_phone->serial(), QStringLiteral("forward"),
                             QStringLiteral("tcp:%1").arg(local), QStringLiteral("tcp:%1").arg(service.serverPort())});
    QVERIFY2(forward.exitCode == 0, qPrintable(forward.output));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, local);
    QVERIFY(client.waitForConnected(3000));
    client.write("ping");
    QVERIFY(client.waitForBytesWritten(3000));
    // The service must see a connection, and the client's bytes, only after the client wrote
    // through the forwarded port. The pong checks the way back.
    QVERIFY(service.waitForNewConnection(5000));
    QTcpSocket *peer = service.nextPendingConnection();
    QCOMPARE(readExactly(*peer, 4), QByteArray("ping"));
    peer->write("pong");
    QVERIFY(peer->waitForBytesWritten(3000));
    QCOMPARE(readExactly(client, 4), QByteArray("pong"));
}

// Each step must be seen by the server before the next one: detached after the unplug, and
// attached after the replug.
void TestSimPhone::unplugAndReplug()
{
    QVERIFY(m_phone->unplug());
    QVERIFY(m_phone->waitDetached());
    QVERIFY(m_phone->replug());
    QVERIFY(m_phone->waitAttached());
}

void TestSimPhone::reattachesToARestartedServer()
{
    // After the server restarts, the phone must reattach by itself, with no call on the phone.
    QVERIFY(m_peers.adb()->restart());
    QVERIFY2(m_phone->waitAttached(), "phone did not come back on the new server");
}

void TestSimPhone::severalPhonesAtOnce_data()
{
    QTest::addColumn<int>("count");
    // Each row adds that many phones next to m_phone.
    QTest::newRow("two more") << 2;
    QTest::newRow("four more") << 4;
}

// Each phone answers as itself beside the others, and one leaving takes no other along.
void TestSimPhone::severalPhonesAtOnce()
{
    QFETCH(int, count);
    QList<SimPhone *> added;
    for (int i = 0; i < count; ++i) {
        TestPeers::Phone kind;
        // The profiles are used in turn through i modulo their count. The model "Phone i" tells
        // the phones apart.
        kind.profile = SimPhone::profiles().at(i % SimPhone::profiles().size());
        kind.model = QStringLiteral("Phone %1").arg(i);
        SimPhone *phone = m_peers.addPhone(kind);
        QVERIFY2(phone, qPrintable(m_peers.error()));
        added << phone;
    }
    // The first phone must still be attached while the others are added.
    QVERIFY(m_phone->waitAttached());
    for (int i = 0; i < count; ++i) {
        const Run props = adb({QStringLiteral("-s"), added.at(i)->serial(), QStringLiteral("shell"),
                               QStringLiteral("getprop ro.product.model")});
        QCOMPARE(props.output.trimmed(), QStringLiteral("Phone %1").arg(i));
    }
    // Once the first added phone is removed, the server must forget its serial within 15 seconds,
    // while every other added phone stays in state "device". All of them are then removed, so the
    // next data row starts again with m_phone alone.
    const QString gone = added.first()->serial();
    m_peers.removePhone(added.takeFirst());
    QVERIFY(QTest::qWaitFor([&] { return AdbServer::deviceState(m_peers.adbPort(), gone).isEmpty(); }, 15000));
    for (SimPhone *phone : std::as_const(added)) {
        QCOMPARE(AdbServer::deviceState(m_peers.adbPort(), phone->serial()), QStringLiteral("device"));
        m_peers.removePhone(phone);
    }
    QCOMPARE(m_peers.phones(), QList<SimPhone *>{m_phone});
}

LUMBRA_TEST_MAIN(TestSimPhone)
#include "tst_simphone.moc"
