/*
 * Tests the single-instance channel: its private runtime folder, the binary request codec and its
 * refusal of malformed input, and delivery of each request kind from a second instance to the
 * first, listening one as signals. It also covers recovery from garbage on the socket and from a
 * stale socket name. Instances share a name only within a slot. The send path needs a helper
 * thread because the sender and the listener live in this same thread.
 */
#include "platform/singleinstance.h"
#include "support/testmain.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void channelLivesInAPrivateFolder()
    {
        const QString folder = SingleInstance::runtimeFolder();
        QVERIFY(!folder.isEmpty());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // Only the owner may read, write or enter the folder that holds the socket, and that owner
        // must be the current user.
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QCOMPARE(st.st_uid, ::getuid());
    }

    void requestCodec_data()
    {
        QTest::addColumn<int>("request");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("serial");
        const QStringList games{QStringLiteral("/tmp/a b.apk"), QStringLiteral("/home/用户/游戏.apk")};
        // Each row gives the request kind, the files, and the phone serial; only the single-phone
        // kind carries a serial.
        QTest::newRow("show") << int(SingleInstance::ShowWindow) << QStringList() << QString();
        QTest::newRow("quit") << int(SingleInstance::QuitForUninstall) << QStringList() << QString();
        QTest::newRow("install") << int(SingleInstance::InstallFiles) << games << QString();
        QTest::newRow("install on a phone") << int(SingleInstance::InstallFilesOnPhone) << games
                                            << QStringLiteral("127.0.0.1:5555");
        QTest::newRow("install on every phone") << int(SingleInstance::InstallFilesOnAllPhones) << games << QString();
    }
    void requestCodec()
    {
        QFETCH(int, request);
        QFETCH(QStringList, files);
        QFETCH(QString, serial);
        const QByteArray data = SingleInstance::encode(SingleInstance::Request(request), files, serial);
        SingleInstance::Request decoded;
        QStringList decodedFiles;
        // Filled in beforehand, so the check proves that decode overwrites the serial and clears
        // it for kinds that carry none.
        QString decodedSerial = QStringLiteral("left over");
        QVERIFY(SingleInstance::decode(data, decoded, decodedFiles, decodedSerial));
        QCOMPARE(int(decoded), request);
        QCOMPARE(decodedFiles, files);
        QCOMPARE(decodedSerial, serial);
    }

    void fileListUsesTheDataStreamForm()
    {
        // A 32-bit big-endian count, then per string its byte length and UTF-16BE units.
        const QByteArray data = SingleInstance::encode(SingleInstance::InstallFiles, {QStringLiteral("a.apk")});
        // Four bytes of request code come first, then the count 1, then 0x0a = 10 bytes for the
        // five UTF-16 characters of a.apk, then those ten bytes.
        QCOMPARE(data.toHex(), QByteArray("00000403" "00000001" "0000000a" "0061002e00610070006b"));
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        // 0x999 matches no request kind.
        QTest::newRow("unknown code") << SingleInstance::encode(SingleInstance::Request(0x999), {});
        // Cut after ten bytes: four of code and four of count leave only two bytes of the name's
        // four-byte length.
        QTest::newRow("truncated list") << SingleInstance::encode(SingleInstance::InstallFiles, {QStringLiteral("x.apk")}).left(10);
        // A count near four billion, with no strings after it.
        QTest::newRow("huge count") << QByteArray::fromHex("00000403ffffff00");
        // A complete ShowWindow message followed by extra bytes is refused as a whole.
        QTest::newRow("trailing bytes") << SingleInstance::encode(SingleInstance::ShowWindow, {}) + "junk";
        // A single-phone install with an empty serial is not valid.
        QTest::newRow("phone request naming no phone")
            << SingleInstance::encode(SingleInstance::InstallFilesOnPhone, {QStringLiteral("x.apk")}, QString());
        QTest::newRow("phone request cut inside the serial")
            << SingleInstance::encode(SingleInstance::InstallFilesOnPhone, {}, QStringLiteral("SERIAL")).left(10);
        // The request code, then a serial length of 0x7ffffffe bytes followed by only two bytes.
        QTest::newRow("phone request, serial claiming 2 GB") << QByteArray::fromHex("000004047ffffffe0041");
    }
    void malformedRequests()
    {
        QFETCH(QByteArray, data);
        SingleInstance::Request request;
        QStringList files;
        QVERIFY(!SingleInstance::decode(data, request, files));
    }

    void requestsReachTheListener()
    {
        SingleInstance first(QStringLiteral("handover-test"));
        // first holds the lock and listens; second fails to get the lock but can still find the
        // listener and send to it.
        QVERIFY(first.lock());
        QVERIFY(first.listen());
        SingleInstance second(QStringLiteral("handover-test"));
        QVERIFY(!second.lock());
        QVERIFY(second.findRunning());

        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QSignalSpy quit(&first, &SingleInstance::quitRequested);
        QSignalSpy install(&first, &SingleInstance::installRequested);
        // Each request kind raises its own signal, and install carries the list in its order.
        QVERIFY(sendAndServe(second, SingleInstance::InstallFiles, {QStringLiteral("/x/a.apk"), QStringLiteral("/y/b.apk")}));
        QTRY_COMPARE(install.count(), 1);
        QCOMPARE(install.first().first().toStringList(), (QStringList{QStringLiteral("/x/a.apk"), QStringLiteral("/y/b.apk")}));
        QVERIFY(sendAndServe(second, SingleInstance::ShowWindow, {}));
        QTRY_COMPARE(shown.count(), 1);
        QVERIFY(sendAndServe(second, SingleInstance::QuitForUninstall, {}));
        QTRY_COMPARE(quit.count(), 1);

        QSignalSpy onPhone(&first, &SingleInstance::installOnPhoneRequested);
        QSignalSpy onAll(&first, &SingleInstance::installOnAllPhonesRequested);
        QVERIFY(sendAndServe(second, SingleInstance::InstallFilesOnPhone, {QStringLiteral("/x/a.apk")},
                             QStringLiteral("SER-2")));
        QTRY_COMPARE(onPhone.count(), 1);
        QCOMPARE(onPhone.first().at(0).toString(), QStringLiteral("SER-2"));
        QCOMPARE(onPhone.first().at(1).toStringList(), QStringList{QStringLiteral("/x/a.apk")});
        QVERIFY(sendAndServe(second, SingleInstance::InstallFilesOnAllPhones, {QStringLiteral("/y/b.apk")}));
        QTRY_COMPARE(onAll.count(), 1);
        QCOMPARE(onAll.first().at(0).toStringList(), QStringList{QStringLiteral("/y/b.apk")});
        // Requests for phones never pass as plain installs on the chosen one.
        QCOMPARE(install.count(), 1);
    }

    void garbageOnTheChannelIsDropped()
    {
        SingleInstance first(QStringLiteral("garbage-test"));
        QVERIFY(first.listen());
        QSignalSpy install(&first, &SingleInstance::installRequested);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        QVERIFY(socket.waitForConnected(3000));
        socket.write(QByteArray::fromHex("7fffffff") + QByteArray(64, 'x')); // claims 2 GB
        socket.flush();
        // The listener drops the connection rather than waiting for the claimed length to arrive.
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        // The listener still serves a proper request afterwards.
        SingleInstance second(QStringLiteral("garbage-test"));
        QVERIFY(sendAndServe(second, SingleInstance::ShowWindow, {}));
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(install.count(), 0);
    }

    void staleChannelIsReplaced()
    {
        // Make a plain file where the socket was, as a crash leaves a dead name.
        SingleInstance probe(QStringLiteral("stale-test"));
        // A regular file at the socket's path: findRunning must give up within its 300 ms instead
        // of treating the file as a live channel.
        QFile stale(probe.serverName());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QVERIFY(!probe.findRunning(300));
        SingleInstance next(QStringLiteral("stale-test"));
        // listen must replace the dead name, after which even the probe finds the new listener.
        QVERIFY(next.listen());
        QVERIFY(probe.findRunning());
    }

private:
    // The sender and the listener share this thread in the test, so the send
    // runs in a helper thread while this one serves the listener's events.
    static bool sendAndServe(const SingleInstance &sender, SingleInstance::Request request, const QStringList &files,
                             const QString &serial = QString())
    {
        // Written by the helper thread and read only after thread->wait() below has joined it.
        bool delivered = false;
        QThread *thread = QThread::create([&] { delivered = sender.send(request, files, 5000, serial); });
        QSignalSpy done(thread, &QThread::finished);
        thread->start();
        // The spy's wait runs this thread's event loop, which lets the listener accept and read
        // the message while send blocks in the helper.
        const bool finished = done.wait(10000);
        // Joins the thread before it is deleted, whether or not the finished signal arrived in
        // time.
        thread->wait();
        delete thread;
        // A timeout counts as failure even if send reported success later.
        return finished && delivered;
    }
};

LUMBRA_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
