/*
 * Checks the App record: its defaults, copying, equality, QDataStream round trip and byte layout,
 * icon scaling and meta-type registration. fullRecord gives every one of the sixteen fields a
 * non-default value, and compareAll compares all sixteen. The copy and stream tests therefore fail
 * if any field is dropped on the way. The layout test fixes the wire order: thirteen fields first,
 * then the flag, the byte count and the version code.
 */
#include "apps/app.h"
#include "support/testmain.h"

#include <QBuffer>
#include <QDataStream>

class TestApp : public QObject
{
    Q_OBJECT

    static App fullRecord()
    {
        App app;
        app.appName = QStringLiteral("愤怒的小鸟 HD");
        app.size = QStringLiteral("1.5 M");
        app.version = QStringLiteral("1.0 beta");
        app.apkFile = QStringLiteral("/data/app/com.example.bird-1.apk");
        app.fileName = QStringLiteral("com.example.bird-1.apk");
        app.iconName = QStringLiteral("res/drawable/icon.png");
        app.packageName = QStringLiteral("com.example.bird");
        app.location = QStringLiteral("internal");
        // A 4×3 blue image is saved as PNG bytes into icon and also kept as pixmap, so neither
        // icon form is empty.
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QBuffer buffer(&app.icon);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        app.pixmap = image;
        app.newVersion = QStringLiteral("2.0");
        app.date = QStringLiteral("2013-01-0212:34");
        app.downloadUrl = QStringLiteral("http://127.0.0.1/x.apk");
        // A negative version code and a byte count with eight distinct bytes make sign handling
        // and byte order visible in the tail check.
        app.versionCode = -2;
        app.bytes = Q_INT64_C(0x0102030405060708);
        app.fromApkFile = true;
        return app;
    }

    static void compareAll(const App &a, const App &b)
    {
        QCOMPARE(a.appName, b.appName);
        QCOMPARE(a.size, b.size);
        QCOMPARE(a.version, b.version);
        QCOMPARE(a.apkFile, b.apkFile);
        QCOMPARE(a.fileName, b.fileName);
        QCOMPARE(a.iconName, b.iconName);
        QCOMPARE(a.packageName, b.packageName);
        QCOMPARE(a.location, b.location);
        QCOMPARE(a.icon, b.icon);
        QCOMPARE(a.pixmap, b.pixmap);
        QCOMPARE(a.newVersion, b.newVersion);
        QCOMPARE(a.date, b.date);
        QCOMPARE(a.downloadUrl, b.downloadUrl);
        QCOMPARE(a.versionCode, b.versionCode);
        QCOMPARE(a.bytes, b.bytes);
        QCOMPARE(a.fromApkFile, b.fromApkFile);
    }

private slots:
    void newRecordIsEmpty()
    {
        App app;
        QVERIFY(app.appName.isEmpty() && app.icon.isEmpty() && app.pixmap.isNull());
        QCOMPARE(app.versionCode, qint16(0));
        QCOMPARE(app.bytes, qint64(0));
        QCOMPARE(app.fromApkFile, false);
        // A record with no icon data gives a null image.
        QVERIFY(app.iconPixmap().isNull());
    }

    void copyTakesEveryFieldButNotTheParent()
    {
        QObject owner;
        // The original has a parent; the copy below must come out without one, while every data
        // field still matches.
        App original(&owner);
        original = fullRecord();
        const App copy(original);
        QCOMPARE(copy.parent(), nullptr);
        compareAll(copy, original);
        // Assignment is checked separately from the copy constructor, so both paths must carry
        // every field.
        App assigned;
        assigned = original;
        compareAll(assigned, original);
    }

    void equalityIsLabelAndVersion()
    {
        // Only label and version decide equality: a different package still compares equal, but
        // changing the version from "1.0 beta" to "1.0" makes the records unequal.
        App a = fullRecord();
        App b;
        b.appName = a.appName;
        b.version = a.version;
        b.packageName = QStringLiteral("org.other");
        QVERIFY(a == b);
        b.version = QStringLiteral("1.0");
        QVERIFY(a != b);
    }

    void streamRoundTrip()
    {
        const App original = fullRecord();
        QByteArray bytes;
        {
            // Scoped so the writing stream is destroyed before the same array is read back.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << original;
        }
        App back;
        QDataStream in(bytes);
        in >> back;
        // Ok status plus atEnd show the reader consumes exactly the bytes the writer produced, no
        // more and no fewer.
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        compareAll(back, original);
    }

    void streamEndsWithFlagBytesAndVersionCode()
    {
        const App original = fullRecord();
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << original;
        }
        // bool (1 byte), qint64 (8, big-endian), qint16 (2): the last 11 bytes.
        const QByteArray tail = bytes.right(11);
        // 01 is true, 0102030405060708 is the byte count in QDataStream's default big-endian
        // order, and fffe is -2 as a qint16.
        QCOMPARE(tail.toHex(), QByteArray("01" "0102030405060708" "fffe"));

        QByteArray head;
        {
            QDataStream out(&head, QIODevice::WriteOnly);
            // These thirteen fields are written with the standard operators in the record's order,
            // and the record's bytes must begin with exactly this sequence.
            out << original.appName << original.size << original.version << original.apkFile
                << original.fileName << original.iconName << original.packageName << original.location
                << original.icon << original.pixmap << original.newVersion << original.date
                << original.downloadUrl;
        }
        QCOMPARE(bytes.left(head.size()), head);
        // Nothing may sit between the thirteen fields and the 11-byte tail.
        QCOMPARE(bytes.size(), head.size() + 11);
    }

    void iconPixmapIsSixtySquare()
    {
        const App app = fullRecord();
        // The 4×3 icon comes back as 60×60, so the proportions of the source are not kept.
        const QImage image = app.iconPixmap();
        QCOMPARE(image.size(), QSize(60, 60));
    }

    void travelsInQueuedSignals()
    {
        // Queued connections copy arguments through the meta-type system, which needs "App"
        // registered under that name.
        QVERIFY(QMetaType::fromName("App").isValid());
    }
};

LUMBRA_TEST_MAIN(TestApp)
#include "tst_app.moc"
