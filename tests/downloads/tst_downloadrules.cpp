/*
 * Tests the install queue's rules that need no window. It checks how a download URL becomes a file
 * name and a unique path inside the download folder, and when a restored download may keep writing
 * its file. It also checks how a resumed request's HTTP status and Content-Range choose a
 * TransferStart, how phone install output maps to a reason text, and the byte layout of the
 * installing and installed list files. Most checks pair a _data table with a body that fetches
 * each column and compares one function's result. File checks work inside a QTemporaryDir.
 */
#include "downloads/downloadname.h"
#include "downloads/installfailure.h"
#include "downloads/queuefiles.h"
#include "downloads/transferrules.h"
#include "support/apkbuilder.h"
#include "support/logrecorder.h"
#include "support/testmain.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Registers TransferStart with the meta-type system so it can be a QTest column type and be read
// back with QFETCH.
Q_DECLARE_METATYPE(TransferStart)

// The decisions of the install queue that need no window: where a download
// lands, how a server's answer is taken, what a failed install means, and the
// list files' stream layout.
class TestDownloadRules : public QObject
{
    Q_OBJECT

    static App sampleApp(const QString &label)
    {
        // Every field that the list encoding and the restore check touch gets a distinct non-empty
        // value, so a round trip or a reset shows up in a comparison.
        App app;
        app.appName = label;
        app.version = QStringLiteral("2.1");
        app.size = QStringLiteral("1200000");
        app.fileName = QStringLiteral("/tmp/dl/") + label + QStringLiteral(".apk");
        app.downloadUrl = QStringLiteral("http://127.0.0.1:1/download/") + label;
        // restoredDownloadPlace expects exactly this 3000000 when a restored file is kept, and 0
        // when its name is cleared.
        app.bytes = 3000000;
        app.icon = ApkBuilder::png(4, 4, Qt::green);
        return app;
    }

private slots:
    // Each URL maps to the expected bare file name, and "" means the URL is refused. Query and
    // fragment are dropped. Percent-decoding happens first, so decoded slashes or backslashes
    // still leave only the last component. Hidden or empty names are refused. A name without an
    // apk, xapk, apks or apkm suffix (any case) gets ".apk" appended, as in download.cgi to
    // download.cgi.apk and game.zip to game.zip.apk.
    void fileNameFromUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "http://m.example/files/game.apk" << "game.apk";
        QTest::newRow("query dropped") << "http://m.example/files/game.apk?marketChannel=pc-1" << "game.apk";
        QTest::newRow("fragment dropped") << "http://m.example/a/game.apk#x" << "game.apk";
        QTest::newRow("percent-decoded") << "http://m.example/%E6%98%9F%E8%BE%B0.apk" << "星辰.apk";
        QTest::newRow("encoded slash") << "http://m.example/a/..%2F..%2Fevil.apk" << "evil.apk";
        QTest::newRow("encoded backslash") << "http://m.example/a/..%5C..%5Cevil.apk" << "evil.apk";
        QTest::newRow("dot dot") << "http://m.example/a/.." << "";
        QTest::newRow("hidden") << "http://m.example/.bashrc" << "";
        QTest::newRow("empty") << "http://m.example/" << "";
        QTest::newRow("no suffix") << "http://m.example/client/download.cgi?gameId=3" << "download.cgi.apk";
        QTest::newRow("upper suffix kept") << "http://m.example/GAME.APK" << "GAME.APK";
        // The decoded line-feed and carriage-return characters are removed rather than refusing
        // the name, so "a\n\rb.apk" becomes "ab.apk".
        QTest::newRow("control chars") << "http://m.example/a%0A%0Db.apk" << "ab.apk";
        QTest::newRow("xapk kept") << "http://m.example/files/game.xapk?x=1" << "game.xapk";
        QTest::newRow("apks kept") << "http://m.example/files/Game.APKS" << "Game.APKS";
        QTest::newRow("apkm kept") << "http://m.example/files/game.apkm" << "game.apkm";
        QTest::newRow("zip gets .apk") << "http://m.example/files/game.zip" << "game.zip.apk";
    }

    void fileNameFromUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(downloadFileName(url), name);
    }

    // downloadTargetPath joins the name to the folder and adds " (n)" before the suffix, starting
    // at 2, while the path is already claimed. Names that are not a single plain component give an
    // empty path.
    void targetStaysInFolderAndUnique()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QString first = downloadTargetPath(folder, QStringLiteral("game.apk"), {});
        QCOMPARE(first, QDir(folder).filePath(QStringLiteral("game.apk")));
        // No file is created on disk here, so the move to "game (2).apk" comes from the list of
        // claimed paths alone.
        const QString second = downloadTargetPath(folder, QStringLiteral("game.apk"), {first});
        QCOMPARE(second, QDir(folder).filePath(QStringLiteral("game (2).apk")));
        const QString third = downloadTargetPath(folder, QStringLiteral("game.apk"), {first, second});
        QCOMPARE(third, QDir(folder).filePath(QStringLiteral("game (3).apk")));
        QVERIFY(downloadTargetPath(folder, QStringLiteral("../x.apk"), {}).isEmpty());
        QVERIFY(downloadTargetPath(folder, QStringLiteral(".."), {}).isEmpty());
        QVERIFY(downloadTargetPath(folder, QString(), {}).isEmpty());
    }

    // Where a restored download may go on writing: a plain file right in the
    // download folder, by its resolved place.
    void restoredDownloadPlace_data()
    {
        QTest::addColumn<QString>("path"); // "@" stands for the download folder, "#" for a folder beside it
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("fileName"); // after the check; "" when it starts over
        // For rows with http or https addresses, checkRestored returns true. It keeps fileName
        // only for a plain file directly inside the folder, whether or not that file exists yet,
        // and otherwise clears it so the download starts over. Only the file: and data: addresses
        // make it return false.
        QTest::newRow("partial file in the folder") << "@/part.apk" << "http://m/a.apk" << true << "@/part.apk";
        QTest::newRow("not there yet, in the folder") << "@/new.apk" << "https://m/a.apk" << true << "@/new.apk";
        QTest::newRow("outside") << "#/victim.apk" << "http://m/a.apk" << true << "";
        // The path starts with the folder as text, but it resolves to the sibling folder, so it is
        // cleared like the "outside" row.
        QTest::newRow("climbing out with ..") << "@/../beside/victim.apk" << "http://m/a.apk" << true << "";
        // link.apk is a link inside the folder whose target is the file beside it, so the resolved
        // place is outside and the name is cleared.
        QTest::newRow("a link in the folder") << "@/link.apk" << "http://m/a.apk" << true << "";
        QTest::newRow("a sub-folder of the folder") << "@/sub/x.apk" << "http://m/a.apk" << true << "";
        QTest::newRow("a relative name") << "part.apk" << "http://m/a.apk" << true << "";
        QTest::newRow("the folder itself") << "@" << "http://m/a.apk" << true << "";
        QTest::newRow("a file: address") << "@/part.apk" << "file:///etc/passwd" << false << "";
        QTest::newRow("a data: address") << "@/part.apk" << "data:,x.apk" << false << "";
    }

    void restoredDownloadPlace()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        QFETCH(bool, kept);
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("download"));
        const QString beside = dir.filePath(QStringLiteral("beside"));
        // The layout is a download folder with a sub-folder, plus a sibling "beside" folder. Both
        // folders hold a partial file, and the check must keep them apart by resolved place.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")) && QDir().mkpath(beside));
        for (const QString &file : {folder + QStringLiteral("/part.apk"), beside + QStringLiteral("/victim.apk")}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("partial");
        }
        QVERIFY(QFile::link(beside + QStringLiteral("/victim.apk"), folder + QStringLiteral("/link.apk")));
        // Replaces the markers "@" and "#" with the real folder paths, so the data table can stay
        // independent of the temporary location.
        const auto place = [&](QString p) { return p.replace(QLatin1Char('@'), folder).replace(QLatin1Char('#'), beside); };
        InstallingEntry entry;
        entry.app = sampleApp(QStringLiteral("Game"));
        entry.app.downloadUrl = url;
        entry.app.fileName = place(path);
        QCOMPARE(QueueFiles::checkRestored(entry, folder), kept);
        // When kept, the name is either unchanged or cleared. bytes is reset to 0 exactly when the
        // name is cleared, and it keeps sampleApp's 3000000 otherwise.
        if (kept) {
            QCOMPARE(entry.app.fileName, place(fileName));
            QCOMPARE(entry.app.bytes, fileName.isEmpty() ? qint64(0) : qint64(3000000));
        }
        // A downloaded or dropped file is only read: nothing to change.
        InstallingEntry dropped;
        dropped.app = sampleApp(QStringLiteral("Dropped"));
        // With fromApkFile set, checkRestored returns true and leaves fileName untouched, even for
        // an outside path or a link.
        dropped.app.fromApkFile = true;
        dropped.app.fileName = place(path);
        QVERIFY(QueueFiles::checkRestored(dropped, folder));
        QCOMPARE(dropped.app.fileName, place(path));
    }

    // A new download file never takes the place of anything in the folder.
    void newFileTakesAFreeName()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        QFile mine(QDir(folder).filePath(QStringLiteral("game.apk")));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
        mine.close();
        // "game (2).apk" becomes a link to a target that does not exist. Creating the new file
        // must neither take this name nor follow the link and create elsewhere/x.apk, which the
        // check below confirms.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere/x.apk")), QDir(folder).filePath(QStringLiteral("game (2).apk"))));
        const QString taken = QDir(folder).filePath(QStringLiteral("game (3).apk"));
        const CreatedFile created = createDownloadFile(folder, QStringLiteral("game.apk"), {taken});
        // game.apk exists, "(2)" is the link and "(3)" is only in the claimed list, so the first
        // free name is "game (4).apk".
        QCOMPARE(created.path, QDir(folder).filePath(QStringLiteral("game (4).apk")));
        QVERIFY(created.identity.valid);
        // The identity stored at creation must match one taken freshly from the path.
        // removeOwnFile relies on this to tell the file apart from anything later put under the
        // same name.
        QCOMPARE(fileIdentity(created.path), created.identity);
        QCOMPARE(QFileInfo(created.path).size(), qint64(0));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere/x.apk"))));
        QVERIFY(createDownloadFile(folder, QStringLiteral("../x.apk"), {}).path.isEmpty());
        // Only the file it names is removed, and only while it is that file.
        QVERIFY(!removeOwnFile(mine.fileName(), created.identity));
        QVERIFY(QFile::exists(mine.fileName()));
        QVERIFY(removeOwnFile(created.path, created.identity));
        QVERIFY(!QFile::exists(created.path));
    }

    void transferStartDecision_data()
    {
        // The columns are: offset, the bytes already on disk; status, the HTTP status, with 0 for
        // no answer; range, the Content-Range value; the expected decision; length, the body
        // length; and size, the expected final file size, with -1 when the decision is Fail.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<TransferStart>("expected");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("size");
        QTest::newRow("fresh 200") << qint64(0) << 200 << QByteArray() << TransferStart::Write << qint64(500) << qint64(500);
        QTest::newRow("fresh 404") << qint64(0) << 404 << QByteArray() << TransferStart::Fail << qint64(20) << qint64(-1);
        // A resume at 300 with "bytes 300-999/1000" starts where the file ends, so writing goes on
        // and the total is 1000. The "other start" row below starts at 0 instead and must fail.
        QTest::newRow("resume 206 matching") << qint64(300) << 206 << QByteArray("bytes 300-999/1000")
                                             << TransferStart::Write << qint64(700) << qint64(1000);
        QTest::newRow("resume 206 other start") << qint64(300) << 206 << QByteArray("bytes 0-999/1000")
                                                << TransferStart::Fail << qint64(1000) << qint64(-1);
        QTest::newRow("resume 206 no range") << qint64(300) << 206 << QByteArray() << TransferStart::Fail
                                             << qint64(700) << qint64(-1);
        QTest::newRow("resume 206 garbage") << qint64(300) << 206 << QByteArray("bytes x-y/z") << TransferStart::Fail
                                            << qint64(700) << qint64(-1);
        // A 200 during a resume means the whole body is sent again, so the file starts over and
        // its size is the body length, 1000, not 300 + 1000.
        QTest::newRow("resume 200 whole file") << qint64(300) << 200 << QByteArray() << TransferStart::StartOver
                                               << qint64(1000) << qint64(1000);
        QTest::newRow("resume 500") << qint64(300) << 500 << QByteArray() << TransferStart::Fail << qint64(30)
                                    << qint64(-1);
        // With a "*" total, the size comes from offset plus length: 300 + 700 = 1000.
        QTest::newRow("resume unknown total") << qint64(300) << 206 << QByteArray("bytes 300-999/*")
                                              << TransferStart::Write << qint64(700) << qint64(1000);
        // A 416 whose total equals the bytes on disk, here 1000 and 1000, means the file is
        // already complete. With 1200 on disk against 1000 in the row below, the result is Fail.
        QTest::newRow("already complete") << qint64(1000) << 416 << QByteArray("bytes */1000")
                                          << TransferStart::Complete << qint64(0) << qint64(1000);
        QTest::newRow("416 other size") << qint64(1200) << 416 << QByteArray("bytes */1000") << TransferStart::Fail
                                        << qint64(0) << qint64(-1);
        QTest::newRow("no answer") << qint64(300) << 0 << QByteArray() << TransferStart::Fail << qint64(-1)
                                   << qint64(-1);
    }

    void transferStartDecision()
    {
        QFETCH(qint64, offset);
        QFETCH(int, status);
        QFETCH(QByteArray, range);
        QFETCH(TransferStart, expected);
        QFETCH(qint64, length);
        QFETCH(qint64, size);
        // expectedFileSize takes the decision just made, so each row checks both functions in
        // their call order.
        const TransferStart start = transferStart(offset, status, range);
        QCOMPARE(start, expected);
        QCOMPARE(expectedFileSize(offset, start, range, length), size);
    }

    void failureReasons_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("reason");
        // Several phone messages share one reason text. Both storage messages share one text, both
        // certificate or signature mismatches share another, and an unsigned, non-package or
        // invalid package shares a third.
        const QString storage = QStringLiteral("手机存储空间不足，请清理空间后重试。");
        const QString signature = QStringLiteral("安装包的签名与手机上已装的应用不一致，请先卸载手机上的应用再安装。");
        const QString damaged = QStringLiteral("安装包未签名或已损坏，请重新下载。");
        // The leading tab and the CRLF in front of the failure code must not stop the match.
        QTest::newRow("storage") << "\tpkg: /data/local/tmp/a.apk\r\nFailure [INSTALL_FAILED_INSUFFICIENT_STORAGE]" << storage;
        QTest::newRow("failed to copy") << "Failed to copy 'a.apk' to '/data/local/tmp/a.apk': No space" << storage;
        QTest::newRow("downgrade") << "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected]"
                                   << QStringLiteral("手机上已装有该应用的更新版本，不能装回旧版本。");
        QTest::newRow("signature") << "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package x signatures do not match]" << signature;
        QTest::newRow("old certificates") << "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES]" << signature;
        QTest::newRow("unsigned") << "Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: no certs]" << damaged;
        QTest::newRow("not apk") << "Failure [INSTALL_PARSE_FAILED_NOT_APK]" << damaged;
        QTest::newRow("invalid apk") << "Failure [INSTALL_FAILED_INVALID_APK]" << damaged;
        QTest::newRow("old android") << "Failure [INSTALL_FAILED_OLDER_SDK: Requires newer sdk version #30]"
                                     << QStringLiteral("手机的安卓版本太低，不能安装这个应用。");
        QTest::newRow("abi") << "Failure [INSTALL_FAILED_NO_MATCHING_ABIS: Failed to extract native libraries]"
                             << QStringLiteral("这个应用没有适合手机处理器的版本。");
        // Matching ignores case: the lower-case code gives the same reason as
        // INSTALL_FAILED_OLDER_SDK.
        QTest::newRow("lower case") << "failure [install_failed_older_sdk]"
                                    << QStringLiteral("手机的安卓版本太低，不能安装这个应用。");
        // An unrecognised code and empty output both give the same unknown-reason text.
        QTest::newRow("unknown") << "Failure [INSTALL_FAILED_WHATEVER_NEW]" << QStringLiteral("原因未知。");
        QTest::newRow("nothing") << "" << QStringLiteral("原因未知。");
    }

    void failureReasons()
    {
        QFETCH(QString, phone);
        QFETCH(QString, reason);
        QCOMPARE(installFailureReason(phone), reason);
    }

    void unknownReasonLogsRawText()
    {
        using lumbra::test::LogRecorder;
        // The recorder is installed before clear, so only messages from the call below are seen.
        LogRecorder::install();
        LogRecorder::clear();
        installFailureReason(QStringLiteral("Failure [INSTALL_FAILED_ODD_THING]"));
        const bool logged = LogRecorder::contains(QStringLiteral("INSTALL_FAILED_ODD_THING"));
        // The result is captured before uninstalling, and QVERIFY runs afterwards. A failing check
        // therefore returns only after the recorder is removed.
        LogRecorder::uninstall();
        QVERIFY(logged);
    }

    void installingListLayout()
    {
        InstallingEntry e;
        e.app = sampleApp(QStringLiteral("Paused Game"));
        e.paused = true;
        e.installFailed = false;
        e.totalBytes = 9000000;
        e.app.target = {QStringLiteral("127.0.0.1:5601"), QStringLiteral("Group Phone 1")};
        // The aggregate order is app, paused, installFailed, totalBytes, which matches the order
        // of the values written for f below.
        InstallingEntry f{sampleApp(QStringLiteral("失败的")), false, true, 12};
        const QByteArray bytes = QueueFiles::encode(QList<InstallingEntry>{e, f});

        // The layout, written independently: count, then per row the record
        // and three values, then the rows' phones.
        QByteArray expected;
        QDataStream out(&expected, QIODevice::WriteOnly);
        // Row e writes paused, then installFailed, then totalBytes, so this reads true, false,
        // 9000000.
        out << qint16(2) << e.app << true << false << qint64(9000000) << f.app << false << true << qint64(12);
        // The tail is the marker constant, the row count again, and then each row's serial and
        // model. Row f has no target, so it writes two empty strings.
        out << quint32(0x6C707431) << qint16(2) << e.app.target.serial << e.app.target.model << QString() << QString();
        QCOMPARE(bytes, expected);

        const auto back = QueueFiles::decodeInstalling(bytes);
        QVERIFY(back.has_value());
        QCOMPARE(back->size(), 2);
        QCOMPARE(back->at(0).app.appName, e.app.appName);
        QCOMPARE(back->at(0).app.bytes, e.app.bytes);
        QCOMPARE(back->at(0).app.downloadUrl, e.app.downloadUrl);
        QCOMPARE(back->at(0).paused, true);
        QCOMPARE(back->at(0).totalBytes, qint64(9000000));
        QCOMPARE(back->at(1).installFailed, true);
        QCOMPARE(back->at(0).app.target.serial, e.app.target.serial);
        QCOMPARE(back->at(0).app.target.model, e.app.target.model);
        QVERIFY(!back->at(1).app.target.isValid());
        // An empty list encodes to no bytes, which write treats as removing the file (see
        // writeReplacesAtomicallyAndEmptyRemoves).
        QVERIFY(QueueFiles::encode(QList<InstallingEntry>{}).isEmpty());
    }

    void installedListLayout()
    {
        InstalledEntry e{sampleApp(QStringLiteral("Done")), QStringLiteral("2026-12-01 10:20:30")};
        const QByteArray bytes = QueueFiles::encode(QList<InstalledEntry>{e});
        QByteArray expected;
        QDataStream out(&expected, QIODevice::WriteOnly);
        // Same layout as the installing list, except each row carries its time string instead of
        // the three values.
        out << qint16(1) << e.app << e.time << quint32(0x6C707431) << qint16(1) << QString() << QString();
        QCOMPARE(bytes, expected);
        const auto back = QueueFiles::decodeInstalled(bytes);
        QVERIFY(back.has_value());
        QCOMPARE(back->at(0).time, e.time);
        QCOMPARE(back->at(0).app.appName, QStringLiteral("Done"));
    }

    void cutAtEveryLengthIsRefused()
    {
        InstallingEntry e{sampleApp(QStringLiteral("Cut")), true, false, 77};
        e.app.target = {QStringLiteral("SER-1"), QStringLiteral("X9")};
        const QByteArray whole = QueueFiles::encode(QList<InstallingEntry>{e, e});
        // Cut right after the rows it is a list as older versions wrote it.
        const int rowsEnd = int(whole.lastIndexOf(QByteArray::fromHex("6c707431")));
        QVERIFY(rowsEnd > 0);
        // Every shorter prefix must be refused, including the empty one. The only exception is the
        // prefix that stops exactly at the marker, which is a complete list without a tail.
        for (int n = 0; n < whole.size(); ++n) {
            if (n != rowsEnd)
                QVERIFY2(!QueueFiles::decodeInstalling(whole.left(n)).has_value(), qPrintable(QString::number(n)));
        }
        const QByteArray done = QueueFiles::encode(QList<InstalledEntry>{{e.app, QStringLiteral("t")}});
        const int doneRowsEnd = int(done.lastIndexOf(QByteArray::fromHex("6c707431")));
        for (int n = 0; n < done.size(); ++n) {
            if (n != doneRowsEnd)
                QVERIFY(!QueueFiles::decodeInstalled(done.left(n)).has_value());
        }
        QByteArray negative;
        // A negative row count is refused rather than read as an empty list.
        QDataStream(&negative, QIODevice::WriteOnly) << qint16(-3);
        QVERIFY(!QueueFiles::decodeInstalled(negative).has_value());
    }

    // Lists of older versions end with their rows: the rows come back
    // without a phone. Whatever a list says of a phone is one line of plain
    // text of a sane length, and never reads as an option to adb.
    void rowPhonesAsSaved_data()
    {
        QTest::addColumn<bool>("tail");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("wantSerial");
        QTest::addColumn<QString>("wantModel");
        // Without a tail, the rows decode with empty serial and model.
        QTest::newRow("older list") << false << QString() << QString() << QString() << QString();
        QTest::newRow("kept") << true << "127.0.0.1:5555" << "Group Phone 2" << "127.0.0.1:5555" << "Group Phone 2";
        // Line breaks, tabs and the direction-override character are removed from the model. The
        // markup is kept as plain text.
        QTest::newRow("model with breaks and markup") << true << "R5CT" << "<b>X9</b>\n\u202eevil\t"
                                                      << "R5CT" << "<b>X9</b>evil";
        // A serial starting with "-" or containing a space drops both serial and model, not only
        // the serial.
        QTest::newRow("serial like an option") << true << "-s" << "X9" << QString() << QString();
        QTest::newRow("serial with a space") << true << "a b" << "X9" << QString() << QString();
        // Too-long values are clipped, the serial to 128 characters and the model to 64.
        QTest::newRow("long values") << true << QString(5000, QLatin1Char('s')) << QString(5000, QLatin1Char('m'))
                                     << QString(128, QLatin1Char('s')) << QString(64, QLatin1Char('m'));
    }

    void rowPhonesAsSaved()
    {
        QFETCH(bool, tail);
        QFETCH(QString, serial);
        QFETCH(QString, model);
        QFETCH(QString, wantSerial);
        QFETCH(QString, wantModel);
        const App app = sampleApp(QStringLiteral("Game"));
        // The bytes are written by hand, not with encode, so the decoders are checked against the
        // layout itself. Both list kinds get the same tail.
        QByteArray installing;
        QByteArray installed;
        QDataStream rows(&installing, QIODevice::WriteOnly);
        rows << qint16(1) << app << false << false << qint64(1);
        QDataStream done(&installed, QIODevice::WriteOnly);
        done << qint16(1) << app << QStringLiteral("2026-12-01 10:20:30");
        if (tail) {
            rows << quint32(0x6C707431) << qint16(1) << serial << model;
            done << quint32(0x6C707431) << qint16(1) << serial << model;
        }
        const auto back = QueueFiles::decodeInstalling(installing);
        const auto backDone = QueueFiles::decodeInstalled(installed);
        QVERIFY(back.has_value() && backDone.has_value());
        for (const App &read : {back->at(0).app, backDone->at(0).app}) {
            QCOMPARE(read.appName, app.appName);
            QCOMPARE(read.target.serial, wantSerial);
            QCOMPARE(read.target.model, wantModel);
        }
    }

    // A tail that names more or fewer rows than the list has, or is no tail.
    void aTailThatDoesNotFitIsRefused()
    {
        const App app = sampleApp(QStringLiteral("Game"));
        // The three cases are: a tail claiming 2 rows for a one-row list with no strings after it,
        // a wrong marker followed by junk, and one stray byte. All must be refused.
        for (const QByteArray &tail : {QByteArray::fromHex("6c707431") + QByteArray::fromHex("0002"),
                                       QByteArray::fromHex("deadbeef0001ffffffffffffffff"), QByteArray("x")}) {
            QByteArray bytes;
            QDataStream(&bytes, QIODevice::WriteOnly) << qint16(1) << app << false << false << qint64(1);
            bytes += tail;
            QVERIFY(!QueueFiles::decodeInstalling(bytes).has_value());
        }
    }

    void writeReplacesAtomicallyAndEmptyRemoves()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list"));
        // The second write must replace the first. Only "list" may remain in the folder
        // afterwards, so no side files from writing are left behind.
        QVERIFY(QueueFiles::write(path, "first"));
        QVERIFY(QueueFiles::write(path, "second"));
        QCOMPARE(QueueFiles::read(path), QByteArray("second"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("list")});
        // Writing empty data removes the file and still returns true. Reading a missing file gives
        // empty bytes.
        QVERIFY(QueueFiles::write(path, QByteArray()));
        QVERIFY(!QFile::exists(path));
        QVERIFY(QueueFiles::read(path).isEmpty());
    }
};

LUMBRA_TEST_MAIN(TestDownloadRules)
#include "tst_downloadrules.moc"
