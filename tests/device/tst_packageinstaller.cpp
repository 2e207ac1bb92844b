/*
 * Runs PackageInstaller and PhoneTraits against a simulated phone and real APKs from ApkBuilder.
 * The static parsers sessionId and isSafeName are checked against data tables, and each install
 * row starts its own SimPhone from one profile. Every install goes through the install() helper,
 * which reads the phone's traits first and returns a Run holding the result plus each progress
 * signal and its elapsed time. Failure rows then use verifyNothingLeft and the phone's received
 * log to check that no app, session, expansion file or temporary file is left. One adb server,
 * made in initTestCase and deleted in cleanupTestCase, is shared by the slots.
 */
#include "device/packageinstaller.h"
#include "device/phonetraits.h"
#include "support/adbserver.h"
#include "support/apkbuilder.h"
#include "support/simphone.h"
#include "support/testmain.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

// The installer against the real adb server and the simulated phone of each
// profile, with real split APKs built by aapt.
class TestPackageInstaller : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    // Null until initTestCase creates the server and deleted in cleanupTestCase, so every slot in
    // between talks to the same adb server.
    AdbServer *adb = nullptr;

    // What one call of install() leaves behind: progress and times are parallel lists with one
    // entry per progress signal, and times are milliseconds since the install started.
    struct Run
    {
        PackageInstaller::Result result;
        QList<QPair<qint64, qint64>> progress;
        QList<qint64> times;
    };

    // The size is read from the file when the part is made, so it stays the APK's own size even
    // after the part is later pointed into a ZIP archive.
    static InstallPart part(const QString &path, const QString &name)
    {
        InstallPart p;
        p.source.path = path;
        p.source.size = QFileInfo(path).size();
        p.name = name;
        return p;
    }

    // Writes a file of exactly size bytes whose content depends only on the byte offset, so the
    // copy on the phone can be compared by hash; returns an empty string when the file cannot be
    // opened.
    QString file(const QString &name, qint64 size)
    {
        const QString path = builder.folder() + QLatin1Char('/') + name;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return QString();
        QByteArray block(64 * 1024, '\0');
        for (qint64 at = 0; at < size; at += block.size()) {
            // Each byte is (offset * 31 / 7) cut to a char, e.g. offset 7 gives 31, so blocks
            // differ and a repeated or shifted block would change the hash.
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((at + i) * 31 / 7);
            // The last block is cut to what is left: for 3 MiB + 17 bytes, 48 full 64 KiB blocks
            // are written and then 17 bytes.
            out.write(block.constData(), qMin<qint64>(block.size(), size - at));
        }
        return path;
    }

    // Base (splits required) and the two configuration splits of one game.
    InstallPlan splitSet(const QString &package, int splitVersion = 7)
    {
        InstallPlan plan;
        plan.packageName = package;
        // The base has version 7 and an icon; splitRequired makes the base alone incomplete, which
        // the missing-split row relies on.
        ApkRecipe base{package, QStringLiteral("Game"), 7, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::blue)};
        base.splitRequired = true;
        plan.parts << part(builder.build(base), QStringLiteral("base.apk"));
        for (const QString &split : {QStringLiteral("config.arm64_v8a"), QStringLiteral("config.xxhdpi")}) {
            // Splits carry splitVersion, so passing 8 gives splits that disagree with the base's
            // 7, the other-version fault; their file names take the form
            // split_config.arm64_v8a.apk that isSafeName accepts.
            ApkRecipe recipe{package, QString(), splitVersion, QStringLiteral("1.0"), QByteArray()};
            recipe.split = split;
            plan.parts << part(builder.build(recipe), QStringLiteral("split_%1.apk").arg(split));
        }
        return plan;
    }

    // If the traits cannot be read, the Run carries only the error as problem and no install is
    // tried. cancelAtBytes of -1 never cancels.
    static Run install(SimPhone &phone, const InstallPlan &plan, int cancelAtBytes = -1)
    {
        QString error;
        const PhoneTraits traits = PhoneTraits::read(PhoneHandle{phone.serial(), QString()}, &error);
        Run run;
        if (!error.isEmpty()) {
            run.result.problem = error;
            return run;
        }
        PackageInstaller installer(PhoneHandle{phone.serial(), QString()}, traits);
        QElapsedTimer clock;
        clock.start();
        // The connection's context is the installer itself, so the lambda that captures locals by
        // reference is disconnected when the installer goes out of scope at return.
        connect(&installer, &PackageInstaller::progress, &installer, [&](qint64 done, qint64 total) {
            run.progress << qMakePair(done, total);
            run.times << clock.elapsed();
            // The test is strictly greater: with cancelAtBytes 0 the first signal with any bytes
            // done triggers the cancel, and each later signal calls cancel again.
            if (cancelAtBytes >= 0 && done > cancelAtBytes)
                installer.cancel();
        });
        run.result = installer.install(plan, false, false);
        return run;
    }

    // Linear search of the phone's apps array; an empty object when the package is absent, which
    // verifyNothingLeft checks for.
    static QJsonObject appRecord(SimPhone &phone, const QString &package)
    {
        for (const QJsonValue &v : phone.state().value(QStringLiteral("apps")).toArray()) {
            if (v.toObject().value(QStringLiteral("package")).toString() == package)
                return v.toObject();
        }
        return {};
    }

    static QString storage(const QString &profile)
    {
        // Only the modern profile uses /storage/emulated/0; every other profile is expected to use
        // /mnt/sdcard.
        return profile == QLatin1String("modern") ? QStringLiteral("/storage/emulated/0") : QStringLiteral("/mnt/sdcard");
    }

    static void addProfiles()
    {
        // One row per simulator profile, named after it, for slots that vary by nothing else.
        QTest::addColumn<QString>("profile");
        for (const QString &profile : SimPhone::profiles())
            QTest::newRow(qPrintable(profile)) << profile;
    }

    // Nothing of the plan stayed on the phone: no app, no open session, no
    // pushed or half-written file.
    static void verifyNothingLeft(SimPhone &phone, const QString &profile, const QString &package)
    {
        QVERIFY(appRecord(phone, package).isEmpty());
        QCOMPARE(phone.state().value(QStringLiteral("sessions")).toArray().size(), 0);
        // The whole Android/obb root is checked, not just the package's folder, so a stray file
        // anywhere there fails, and its paths are listed in the message.
        const QJsonObject obb = phone.filesUnder(storage(profile) + QStringLiteral("/Android/obb"));
        QVERIFY2(obb.isEmpty(), qPrintable(obb.keys().join(',')));
        const QJsonObject temporary = phone.filesUnder(QStringLiteral("/data/local/tmp"));
        QVERIFY2(temporary.isEmpty(), qPrintable(temporary.keys().join(',')));
    }

private slots:
    void initTestCase()
    {
        adb = new AdbServer;
        // If the server does not start, every slot would fail for the same reason, so the run
        // stops here.
        QVERIFY2(adb->isRunning(), "adb server did not start");
    }

    void cleanupTestCase() { delete adb; }

    void parsesSessionAnswers_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<qint64>("session");
        // A session number counts only on a line that starts with the success text: warnings
        // before it and a CRLF ending are fine, while the same text after "Error: " or empty
        // brackets gives -1.
        QTest::newRow("created") << "Success: created install session [1234]\n" << qint64(1234);
        QTest::newRow("after a warning") << "WARNING: linker: odd\nSuccess: created install session [7]\r\n" << qint64(7);
        QTest::newRow("refused") << "java.lang.IllegalArgumentException: Unknown option -s\n" << qint64(-1);
        QTest::newRow("echoed inside a line") << "Error: Success: created install session [9]\n" << qint64(-1);
        QTest::newRow("no number") << "Success: created install session []\n" << qint64(-1);
    }

    void parsesSessionAnswers()
    {
        QFETCH(QString, reply);
        QFETCH(qint64, session);
        QCOMPARE(PackageInstaller::sessionId(reply), session);
    }

    // Names are sent to the phone's shell as single words, so a leading dash or dot, a slash, a
    // blank, a quote or an empty name must be rejected.
    void namesThePhoneGetsAreOneWord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("base") << "base.apk" << true;
        QTest::newRow("split") << "split_config.arm64_v8a.apk" << true;
        QTest::newRow("obb") << "main.7.com.example.game.obb" << true;
        QTest::newRow("option") << "-r" << false;
        QTest::newRow("hidden") << ".base.apk" << false;
        QTest::newRow("folder") << "../base.apk" << false;
        QTest::newRow("slash") << "a/b.apk" << false;
        QTest::newRow("blank") << "a b.apk" << false;
        QTest::newRow("quote") << "a'b.apk" << false;
        QTest::newRow("empty") << "" << false;
    }

    void namesThePhoneGetsAreOneWord()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(PackageInstaller::isSafeName(name), safe);
    }

    void readsTraits_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("sdFolder");
        QTest::addColumn<QString>("firstAbi");
        QTest::addColumn<bool>("hasCmd");
        QTest::addColumn<int>("sdk");
        // The classic profile reads as SDK 15 with armeabi-v7a first and no cmd tool, the modern
        // one as SDK 33 with arm64-v8a first and cmd.
        QTest::newRow("classic") << "classic" << QString() << "armeabi-v7a" << false << 15;
        QTest::newRow("modern") << "modern" << QString() << "arm64-v8a" << true << 33;
        QTest::newRow("classic, storage elsewhere") << "classic" << "/storage/sdcard0" << "armeabi-v7a" << false << 15;
        QTest::newRow("modern, storage elsewhere") << "modern" << "/storage/1A2B-3C4D" << "arm64-v8a" << true << 33;
    }

    void readsTraits()
    {
        QFETCH(QString, profile);
        QFETCH(QString, sdFolder);
        QFETCH(QString, firstAbi);
        QFETCH(bool, hasCmd);
        QFETCH(int, sdk);
        SimPhone phone(SimPhone::profileArguments(profile));
        QVERIFY(phone.waitAttached());
        // The sd_folder setting is applied only when the row gives one; otherwise the expected
        // external storage falls back to the profile's default at the last check.
        if (!sdFolder.isEmpty())
            phone.config({{QStringLiteral("sd_folder"), sdFolder}});
        QString error;
        const PhoneTraits traits = PhoneTraits::read(PhoneHandle{phone.serial(), QString()}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!traits.abis.isEmpty());
        QCOMPARE(traits.abis.first(), firstAbi);
        QCOMPARE(traits.hasCmd, hasCmd);
        QCOMPARE(traits.sdk, sdk);
        QVERIFY(traits.density > 0);
        // Every profile of the simulated phone reports the single locale zh-CN.
        QCOMPARE(traits.locales, QStringList{QStringLiteral("zh-CN")});
        QCOMPARE(traits.externalStorage, sdFolder.isEmpty() ? storage(profile) : sdFolder);
    }

    void traitsOfAPhoneThatIsGone()
    {
        QString error;
        // A serial with no phone behind it: the read must report an error and leave the ABI list
        // empty rather than hang or invent traits.
        const PhoneTraits traits = PhoneTraits::read(PhoneHandle{QStringLiteral("127.0.0.1:1"), QString()}, &error);
        QVERIFY(!error.isEmpty());
        QVERIFY(traits.abis.isEmpty());
    }

    void installs_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("shape");
        for (const QString &profile : SimPhone::profiles()) {
            // Every profile is crossed with all four plan shapes, so each profile also installs
            // from a ZIP and with an expansion file.
            for (const char *shape : {"single", "split set", "split set with expansion file", "split set from archive"})
                QTest::newRow(qPrintable(profile + QLatin1String(", ") + QLatin1String(shape))) << profile << QString::fromLatin1(shape);
        }
    }

    void installs()
    {
        QFETCH(QString, profile);
        QFETCH(QString, shape);
        SimPhone phone(SimPhone::profileArguments(profile));
        QVERIFY(phone.waitAttached());
        const QString package = QStringLiteral("com.example.game");
        InstallPlan plan;
        if (shape == QLatin1String("single")) {
            plan.packageName = package;
            plan.parts << part(builder.build({package, QStringLiteral("Game"), 7, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::red)}),
                               QStringLiteral("base.apk"));
        } else {
            plan = splitSet(package);
        }
        QByteArray obbBytes;
        if (shape.contains(QLatin1String("expansion"))) {
            ExpansionFile obb;
            obb.name = QStringLiteral("main.7.com.example.game.obb");
            // 3 MiB plus 17 bytes, so the last chunk of the transfer is a short one.
            obb.source.path = file(QStringLiteral("game-%1.obb").arg(profile), 3 * 1024 * 1024 + 17);
            obb.source.size = QFileInfo(obb.source.path).size();
            plan.expansionFiles << obb;
            QFile read(obb.source.path);
            QVERIFY(read.open(QIODevice::ReadOnly));
            // The bytes are kept for the hash compare on the phone; being non-empty also marks the
            // expansion shape for the check further down.
            obbBytes = read.readAll();
        }
        if (shape.contains(QLatin1String("archive"))) {
            // The parts as entries of one ZIP, deflated, streamed out of it.
            const QString archive = builder.folder() + QStringLiteral("/set-%1.zip").arg(profile);
            // The script takes the archive path, then pairs of source file and entry name, and
            // writes each file deflated, so the installer must inflate the entries while it
            // streams them.
            QStringList arguments{QStringLiteral("-c"),
                                  QStringLiteral("import sys, zipfile\n"
                                                 "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                                 "for i in range(2, len(sys.argv), 2): z.write(sys.argv[i], sys.argv[i + 1])\n"
                                                 "z.close()\n"),
                                  archive};
            for (InstallPart &p : plan.parts)
                arguments << p.source.path << QStringLiteral("apks/") + p.name;
            // Needs python3 on the PATH; execute returns the process's exit code, and 0 means the
            // archive was written.
            QCOMPARE(QProcess::execute(QStringLiteral("python3"), arguments), 0);
            // Each part now names the archive and its entry; the size read earlier from the loose
            // APK is kept, so the plan's total stays the uncompressed bytes.
            for (InstallPart &p : plan.parts) {
                p.source.entryName = QStringLiteral("apks/") + p.name;
                p.source.path = archive;
            }
        }
        const Run run = install(phone, plan);
        QVERIFY2(run.result.status == PackageInstaller::Status::Installed,
                 qPrintable(run.result.reply + run.result.problem));
        const QJsonObject app = appRecord(phone, package);
        QVERIFY(!app.isEmpty());
        QStringList splits;
        for (const QJsonValue &v : app.value(QStringLiteral("splits")).toArray())
            splits << v.toString();
        // A single APK installs with no splits; a split set must report both configuration splits
        // in this order.
        const QStringList expectedSplits = shape == QLatin1String("single")
            ? QStringList()
            : QStringList{QStringLiteral("config.arm64_v8a"), QStringLiteral("config.xxhdpi")};
        QCOMPARE(splits, expectedSplits);
        const QString obbFolder = storage(profile) + QStringLiteral("/Android/obb/") + package;
        if (!obbBytes.isEmpty()) {
            // Exactly one file lands in the package's obb folder, and its SHA-256 must match the
            // local file's.
            QCOMPARE(phone.filesUnder(obbFolder).keys(), QStringList{obbFolder + QStringLiteral("/main.7.com.example.game.obb")});
            QCOMPARE(QCryptographicHash::hash(phone.file(obbFolder + QStringLiteral("/main.7.com.example.game.obb")), QCryptographicHash::Sha256),
                     QCryptographicHash::hash(obbBytes, QCryptographicHash::Sha256));
        }
        // Even on success the installer must leave no open session and nothing in /data/local/tmp.
        QCOMPARE(phone.state().value(QStringLiteral("sessions")).toArray().size(), 0);
        QCOMPARE(phone.filesUnder(QStringLiteral("/data/local/tmp")).size(), 0);
        // The bytes are counted up to the plan's total, never back.
        QVERIFY(run.progress.size() >= 2);
        // The first signal is (0, total) and the last (total, total), with the done count never
        // decreasing in between.
        QCOMPARE(run.progress.first(), qMakePair(qint64(0), plan.totalBytes()));
        QCOMPARE(run.progress.last(), qMakePair(plan.totalBytes(), plan.totalBytes()));
        for (int i = 1; i < run.progress.size(); ++i)
            QVERIFY(run.progress.at(i).first >= run.progress.at(i - 1).first);
        // The phone got its parts streamed where it can take them so.
        if (profile == QLatin1String("modern") && shape != QLatin1String("single")) {
            int streamedWrites = 0;
            for (const QJsonValue &v : phone.received()) {
                const QJsonObject entry = v.toObject();
                if (entry.value(QStringLiteral("op")).toString() == QLatin1String("write") && entry.value(QStringLiteral("streamed")).toBool())
                    ++streamedWrites;
            }
            // Three streamed writes, one each for the base and the two splits; the expansion file
            // is not one of them, and the archive shape must stream too.
            QCOMPARE(streamedWrites, 3);
        }
    }

    // The phone checks the set as a whole; a refusal keeps nothing, not the
    // expansion file either, and the row gets the phone's words.
    void refusedSetLeavesNothing_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        for (const QString &profile : SimPhone::profiles()) {
            QTest::newRow(qPrintable(profile + QLatin1String(", missing split")))
                << profile << "missing split" << "INSTALL_FAILED_MISSING_SPLIT";
            // The reason is matched as the prefix after "Failure [" in the phone's reply, so the
            // longer message of this row must appear in full.
            QTest::newRow(qPrintable(profile + QLatin1String(", other version")))
                << profile << "other version" << "INSTALL_FAILED_INVALID_APK: Split config.arm64_v8a has inconsistent version code";
            QTest::newRow(qPrintable(profile + QLatin1String(", commit refused")))
                << profile << "commit refused" << "INSTALL_FAILED_INTERNAL_ERROR";
            QTest::newRow(qPrintable(profile + QLatin1String(", write refused")))
                << profile << "write refused" << "INSTALL_FAILED_INSUFFICIENT_STORAGE";
        }
    }

    void refusedSetLeavesNothing()
    {
        QFETCH(QString, profile);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        SimPhone phone(SimPhone::profileArguments(profile));
        QVERIFY(phone.waitAttached());
        const QString package = QStringLiteral("com.example.refused");
        // Version 8 for the splits only when the row wants the base and splits to disagree.
        InstallPlan plan = splitSet(package, fault == QLatin1String("other version") ? 8 : 7);
        if (fault == QLatin1String("missing split"))
            plan.parts = plan.parts.mid(0, 1);
        if (fault == QLatin1String("commit refused"))
            phone.config({{QStringLiteral("install_fail"), QStringLiteral("INSTALL_FAILED_INTERNAL_ERROR")}});
        ExpansionFile obb;
        obb.name = QStringLiteral("main.7.com.example.refused.obb");
        obb.source.path = file(QStringLiteral("refused-%1.obb").arg(profile), 200 * 1024);
        obb.source.size = QFileInfo(obb.source.path).size();
        plan.expansionFiles << obb;
        if (fault == QLatin1String("write refused")) {
            // Room for the expansion file, then none for the APKs.
            phone.config({{QStringLiteral("storage_full"), true}});
        }
        // Clears the phone's log so the abandon search below sees only this install's operations.
        phone.resetLog();
        const Run run = install(phone, plan);
        // Compared as int so a failure prints the two numbers.
        QCOMPARE(int(run.result.status), int(PackageInstaller::Status::Refused));
        QVERIFY2(run.result.reply.contains(QStringLiteral("Failure [") + reason), qPrintable(run.result.reply));
        verifyNothingLeft(phone, profile, package);
        if (fault == QLatin1String("write refused") && plan.parts.size() > 1) {
            bool abandoned = false;
            // Any abandon entry in the log sets the flag; it stays set for the rest of the loop.
            for (const QJsonValue &v : phone.received())
                abandoned = abandoned || v.toObject().value(QStringLiteral("op")).toString() == QLatin1String("abandon");
            QVERIFY(abandoned);
        }
    }

    void failedExpansionPushLeavesNothing_data() { addProfiles(); }

    void failedExpansionPushLeavesNothing()
    {
        QFETCH(QString, profile);
        SimPhone phone(SimPhone::profileArguments(profile));
        QVERIFY(phone.waitAttached());
        const QString package = QStringLiteral("com.example.nospace");
        // Same split set as the install rows; only the expansion files are made to fail.
        InstallPlan plan = splitSet(package);
        // The first file fits, the second fills the storage midway.
        const QList<QPair<QString, qint64>> files{{QStringLiteral("main.7.com.example.nospace.obb"), 200 * 1024},
                                                  {QStringLiteral("patch.7.com.example.nospace.obb"), 600 * 1024}};
        for (const auto &entry : files) {
            ExpansionFile obb;
            obb.name = entry.first;
            obb.source.path = file(QStringLiteral("%1-%2").arg(profile, obb.name), entry.second);
            obb.source.size = entry.second;
            plan.expansionFiles << obb;
        }
        // The phone fails the push once 300 KiB is reached, past the first 200 KiB file and
        // partway into the second.
        phone.config({{QStringLiteral("push_fail_at"), 300 * 1024}});
        phone.resetLog();
        const Run failed = install(phone, plan);
        // A failed push is Failed with the local problem text, not Refused with a phone reply.
        QCOMPARE(int(failed.result.status), int(PackageInstaller::Status::Failed));
        QVERIFY2(failed.result.problem.contains(QStringLiteral("No space left on device")), qPrintable(failed.result.problem));
        verifyNothingLeft(phone, profile, package);
        // No session entry at all: the expansion files go first, and their failure stops the
        // install before any session is opened.
        for (const QJsonValue &v : phone.received())
            QVERIFY(v.toObject().value(QStringLiteral("type")).toString() != QLatin1String("session"));
    }

    void cancelMidTransferEndsSession_data() { addProfiles(); }

    void cancelMidTransferEndsSession()
    {
        QFETCH(QString, profile);
        SimPhone phone(SimPhone::profileArguments(profile));
        QVERIFY(phone.waitAttached());
        const QString package = QStringLiteral("com.example.cancel");
        InstallPlan plan = splitSet(package);
        ApkRecipe big{package, QStringLiteral("Game"), 7, QStringLiteral("1.0"), ApkBuilder::png(8, 8, Qt::blue)};
        big.splitRequired = true;
        // A 24 MiB base, so that at the 4 MiB per second set below its transfer takes about six
        // seconds, long enough to cancel in the middle.
        const QString large = builder.buildLarge(big, QStringLiteral("cancel-%1.apk").arg(profile), 24 * 1024 * 1024);
        QVERIFY2(!large.isEmpty(), qPrintable(builder.error()));
        // A split first, so that on phones with sessions one is open when the big base flows.
        plan.parts.move(0, 2);
        // After moving the base from the front to index 2 the order is split, split, base, and the
        // last part is then swapped for the large base.
        plan.parts.last() = part(large, QStringLiteral("base.apk"));
        // A slow cable, so that the cancel comes while the base flows.
        phone.config({{QStringLiteral("receive_rate"), 4 * 1024 * 1024}});
        phone.resetLog();
        // The bytes of the two splits; cancelling once done passes this plus 2 MiB lands inside
        // the base's transfer.
        const qint64 before = plan.parts.at(0).source.size + plan.parts.at(1).source.size;
        const Run run = install(phone, plan, before + 2 * 1024 * 1024);
        QCOMPARE(int(run.result.status), int(PackageInstaller::Status::Cancelled));
        // The last progress stays below the total, so the transfer was really cut short.
        QVERIFY(run.progress.last().first < plan.totalBytes());
        verifyNothingLeft(phone, profile, package);
        if (profile == QLatin1String("modern")) {
            QStringList ops;
            for (const QJsonValue &v : phone.received()) {
                if (v.toObject().value(QStringLiteral("type")).toString() == QLatin1String("session"))
                    ops << v.toObject().value(QStringLiteral("op")).toString();
            }
            // On the modern profile the session must have been created, must end with an abandon
            // and must never have been committed.
            QVERIFY2(ops.contains(QStringLiteral("create")) && ops.endsWith(QStringLiteral("abandon")) && !ops.contains(QStringLiteral("commit")),
                     qPrintable(ops.join(',')));
        }
    }

    // A few signals a second while the bytes flow, never a flood (the pace
    // while they flow is measured by the benchmark, away from a loaded test run).
    void progressIsPaced_data() { addProfiles(); }

    void progressIsPaced()
    {
        QFETCH(QString, profile);
        SimPhone phone(SimPhone::profileArguments(profile));
        QVERIFY(phone.waitAttached());
        const QString package = QStringLiteral("com.example.paced");
        InstallPlan plan = splitSet(package);
        ExpansionFile obb;
        obb.name = QStringLiteral("main.7.com.example.paced.obb");
        // A 64 MiB expansion file keeps the transfer long enough for the pacing to show.
        obb.source.path = file(QStringLiteral("paced-%1.obb").arg(profile), 64 * 1024 * 1024);
        obb.source.size = QFileInfo(obb.source.path).size();
        plan.expansionFiles << obb;
        const Run run = install(phone, plan);
        QVERIFY2(run.result.status == PackageInstaller::Status::Installed, qPrintable(run.result.reply + run.result.problem));
        // Between the first and the last signal: at most one per 90 ms.
        const qint64 span = run.times.last() - run.times.first();
        // With a span of 900 ms, 900 / 90 + 3 allows at most 13 signals.
        QVERIFY2(run.times.size() <= span / 90 + 3, qPrintable(QStringLiteral("%1 signals in %2 ms").arg(run.times.size()).arg(span)));
    }
};

LUMBRA_TEST_MAIN(TestPackageInstaller)
#include "tst_packageinstaller.moc"
