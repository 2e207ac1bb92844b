/*
 * Reads split-APK archives in the xapk, apks and apkm layouts into an ApkSet, lets InstallPlanner
 * pick the parts a given phone gets, and refuses unsafe, oversized, malformed or damaged archives
 * with a reason the user can read. The fixtures are built once in initTestCase: one base APK for
 * the package and one split APK whose bytes fill every other APK entry. writeSet then puts each
 * archive into a temporary folder. Helpers turn a set or a plan into sorted or ordered strings, so
 * a table row states the whole result in one line. choose and classify run on hand-made ApkSet
 * values with no archive, and the last tests pack an exported set with ApkExportJob::packSet and
 * read a set's base through App::readApk.
 */
#include "app/paths.h"
#include "apps/apkexportjob.h"
#include "apps/apkset.h"
#include "apps/appmanagerrules.h"
#include "apps/app.h"
#include "apps/installplanner.h"
#include "support/apkbuilder.h"
#include "support/splitsetwriter.h"
#include "support/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

// QTest columns need a registered metatype, so QList<ZipEntry> is declared here before addColumn
// and QFETCH use it.
Q_DECLARE_METATYPE(QList<ZipEntry>)

namespace {

const QString package = QStringLiteral("com.game.split");

// Names each kind for the row tables; a value outside the enum gives an empty string.
QString kindName(ApkSplit::Kind kind)
{
    switch (kind) {
    case ApkSplit::Kind::Base: return QStringLiteral("base");
    case ApkSplit::Kind::Abi: return QStringLiteral("abi");
    case ApkSplit::Kind::Density: return QStringLiteral("density");
    case ApkSplit::Kind::Language: return QStringLiteral("language");
    case ApkSplit::Kind::Feature: return QStringLiteral("feature");
    case ApkSplit::Kind::Other: return QStringLiteral("other");
    }
    return QString();
}

// "entry=kind:value" for each APK, sorted, so a table row can say it in one line.
QStringList describe(const ApkSet &set)
{
    QStringList lines;
    for (const ApkSplit &apk : set.apks)
        lines << apk.source.entryName + QLatin1Char('=') + kindName(apk.kind) + QLatin1Char(':') + apk.value;
    lines.sort();
    return lines;
}

// Kept in plan order, not sorted, so the rows check the order of the parts as well.
QStringList partNames(const InstallPlan &plan)
{
    QStringList names;
    for (const InstallPart &part : plan.parts)
        names << part.name;
    return names;
}

// Traits of a made-up phone: hasCmd and the storage path are fixed, and sdk is 30 unless a row
// gives another.
PhoneTraits phone(const QStringList &abis, int density, const QStringList &locales, int sdk = 30)
{
    PhoneTraits traits;
    traits.abis = abis;
    traits.density = density;
    traits.locales = locales;
    traits.sdk = sdk;
    traits.hasCmd = true;
    traits.externalStorage = QStringLiteral("/storage/emulated/0");
    return traits;
}

// An ApkSplit with no archive behind it. An empty id stands for the base and gets a default
// ApkSplit; any other id is classified. Every source has size 100, which choice checks on each
// chosen part, and an entry name of base.apk or the id plus ".apk".
ApkSplit split(const QString &id)
{
    ApkSplit apk = id.isEmpty() ? ApkSplit() : ApkSplit::classify(id);
    apk.id = id;
    apk.source.path = QStringLiteral("/x/set.apks");
    apk.source.entryName = id.isEmpty() ? QStringLiteral("base.apk") : id + QStringLiteral(".apk");
    apk.source.size = 100;
    return apk;
}

} // namespace

class TestApkSet : public QObject
{
    Q_OBJECT
    ApkBuilder builder;
    // The bytes of baseApk go into every base entry and those of splitApk into every other APK
    // entry, whatever configuration the entry's name claims.
    QString baseApk;
    QString splitApk;
    QTemporaryDir sets;

    // A file of the same name is removed first, because rows and repeated calls reuse names such
    // as good.xapk. The result is empty when the zip cannot be written.
    QString writeSet(const QString &name, const QList<ZipEntry> &entries)
    {
        const QString path = sets.filePath(name);
        QFile::remove(path);
        return writeZip(path, entries) ? path : QString();
    }

    // The same set in each of the three layouts.
    QList<ZipEntry> xapk(const QStringList &configs, bool withBase = true)
    {
        // manifest.json is prepended, so it becomes the first entry. With withBase false the base
        // is left out of both the list and the archive. Each config c becomes config.c.apk, listed
        // with the id config.c.
        QList<QPair<QString, QString>> listed;
        QList<ZipEntry> entries;
        if (withBase) {
            listed << qMakePair(package + QStringLiteral(".apk"), QStringLiteral("base"));
            entries << fileEntry(package + QStringLiteral(".apk"), baseApk);
        }
        for (const QString &config : configs) {
            listed << qMakePair(QStringLiteral("config.") + config + QStringLiteral(".apk"), QStringLiteral("config.") + config);
            entries << fileEntry(QStringLiteral("config.") + config + QStringLiteral(".apk"), splitApk);
        }
        entries.prepend({QStringLiteral("manifest.json"), xapkManifest(package, 7, listed)});
        return entries;
    }
    QList<ZipEntry> apks(const QStringList &configs, bool withBase = true)
    {
        // No description file: the base is splits/base-master.apk and each config c is
        // splits/base-c.apk.
        QList<ZipEntry> entries;
        if (withBase)
            entries << fileEntry(QStringLiteral("splits/base-master.apk"), baseApk);
        for (const QString &config : configs)
            entries << fileEntry(QStringLiteral("splits/base-") + config + QStringLiteral(".apk"), splitApk);
        return entries;
    }
    QList<ZipEntry> apkm(const QStringList &configs)
    {
        // info.json comes first, then base.apk and one split_config.c.apk per config; this layout
        // always carries a base.
        QList<ZipEntry> entries{{QStringLiteral("info.json"), apkmInfo(package, 7)}, fileEntry(QStringLiteral("base.apk"), baseApk)};
        for (const QString &config : configs)
            entries << fileEntry(QStringLiteral("split_config.") + config + QStringLiteral(".apk"), splitApk);
        return entries;
    }

private slots:
    void initTestCase()
    {
        // ApkBuilder cannot build anything without the framework resources installed.
        QVERIFY2(QFileInfo::exists(ApkBuilder::frameworkRes()), "android-framework-res is not installed");
        baseApk = builder.build({package, QStringLiteral("拆分游戏"), 7, QStringLiteral("2.5"), ApkBuilder::png(16, 16, Qt::blue)});
        QVERIFY2(!baseApk.isEmpty(), qPrintable(builder.error()));
        splitApk = builder.build({QStringLiteral("com.game.piece"), QStringLiteral("piece"), 7});
        QVERIFY2(!splitApk.isEmpty(), qPrintable(builder.error()));
        QVERIFY(sets.isValid());
    }

    // Each layout is read from its directory and description: base, splits by
    // what they are for, expansion files, and the parts one phone gets.
    void readsEachLayout_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("packageName");
        QTest::addColumn<QStringList>("apks");
        QTest::addColumn<QStringList>("expansions");
        QTest::addColumn<QStringList>("parts");

        // Six configs cover two processors, two densities and two languages. The phone used below
        // (arm64-v8a then armeabi-v7a, 420 dpi, zh-CN) gets chosen: 420 is 60 from xxhdpi's 480
        // but 100 from xhdpi's 320.
        const QStringList configs{QStringLiteral("arm64_v8a"), QStringLiteral("armeabi_v7a"), QStringLiteral("xhdpi"),
                                  QStringLiteral("xxhdpi"), QStringLiteral("en"), QStringLiteral("zh")};
        const QStringList chosen{QStringLiteral("base.apk"), QStringLiteral("split_config.arm64_v8a.apk"),
                                 QStringLiteral("split_config.xxhdpi.apk"), QStringLiteral("split_config.zh.apk")};

        QList<ZipEntry> withObb = xapk({QStringLiteral("arm64_v8a")});
        const QString obbEntry = QStringLiteral("Android/obb/com.game.split/main.7.com.game.split.obb");
        // The manifest is rewritten to list the expansion file with its entry name as install
        // path; the expected expansion keeps only the file name.
        withObb[0].content = xapkManifest(
            package, 7,
            {{package + QStringLiteral(".apk"), QStringLiteral("base")},
             {QStringLiteral("config.arm64_v8a.apk"), QStringLiteral("config.arm64_v8a")}},
            {{obbEntry, obbEntry}});
        withObb << ZipEntry{obbEntry, QByteArray(70000, 'o')};
        QTest::newRow("xapk with expansion file") << "game.xapk" << withObb << package
            << QStringList{QStringLiteral("com.game.split.apk=base:"), QStringLiteral("config.arm64_v8a.apk=abi:arm64-v8a")}
            << QStringList{obbEntry + QStringLiteral(">main.7.com.game.split.obb")}
            << QStringList{QStringLiteral("base.apk"), QStringLiteral("split_config.arm64_v8a.apk")};

        // Same order as configs, so item i of one belongs to item i of the other; expect adds the
        // base line and sorts the way describe does.
        const QStringList described{QStringLiteral("=abi:arm64-v8a"), QStringLiteral("=abi:armeabi-v7a"),
                                    QStringLiteral("=density:xhdpi"), QStringLiteral("=density:xxhdpi"),
                                    QStringLiteral("=language:en"), QStringLiteral("=language:zh")};
        const auto expect = [&](const QString &base, const QString &prefix) {
            QStringList lines{base + QStringLiteral("=base:")};
            for (int i = 0; i < configs.size(); ++i)
                lines << prefix + configs.at(i) + QStringLiteral(".apk") + described.at(i);
            lines.sort();
            return lines;
        };
        // An upper-case extension is read the same as a lower-case one.
        QTest::newRow("xapk") << "game.XAPK" << xapk(configs) << package
            << expect(package + QStringLiteral(".apk"), QStringLiteral("config.")) << QStringList() << chosen;
        // The apks layout has no description file, and the row expects an empty package name.
        QTest::newRow("apks") << "game.apks" << apks(configs) << QString()
            << expect(QStringLiteral("splits/base-master.apk"), QStringLiteral("splits/base-")) << QStringList() << chosen;
        QTest::newRow("apkm") << "game.apkm" << apkm(configs) << package
            << expect(QStringLiteral("base.apk"), QStringLiteral("split_config.")) << QStringList() << chosen;

        // The first form of the layout: one APK named after the package, no list.
        QList<ZipEntry> first{{QStringLiteral("manifest.json"), QByteArray("{\"package_name\":\"com.game.split\",\"version_code\":7}")},
                              fileEntry(package + QStringLiteral(".apk"), baseApk),
                              {obbEntry, QByteArray(5000, 'o')},
                              {QStringLiteral("icon.png"), ApkBuilder::png(4, 4, Qt::red)}};
        // This manifest.json has no split list. The package-named APK is taken as the base and the
        // .obb as an expansion, while icon.png adds nothing.
        QTest::newRow("xapk without list") << "old.xapk" << first << package
            << QStringList{QStringLiteral("com.game.split.apk=base:")}
            << QStringList{obbEntry + QStringLiteral(">main.7.com.game.split.obb")} << QStringList{QStringLiteral("base.apk")};

        // What a bundle tool writes beside the splits is not read: a table of
        // contents larger than any description may be, one that is a link,
        // signatures and standalone APKs leave the set as it is.
        const QStringList apksLines = expect(QStringLiteral("splits/base-master.apk"), QStringLiteral("splits/base-"));
        // toc.pb is made larger than maxDescriptionBytes and filled with varying bytes behind a
        // head that holds the name splits/base-x86.apk. The set must still read as the plain apks
        // layout.
        QList<ZipEntry> withToc = apks(configs);
        QByteArray toc(ApkSet::maxDescriptionBytes + 4096, '\0');
        for (int i = 0; i < toc.size(); ++i)
            toc[i] = char((i * 131 + 7) & 0xff);
        const QByteArray tocHead = QByteArray("\x0a\x13") + QByteArray("splits/base-x86.apk");
        toc.replace(0, tocHead.size(), tocHead);
        withToc.prepend({QStringLiteral("toc.pb"), toc});
        // A signature manifest, a standalone APK and a text file are added as well; none of them
        // may change the apks lines or the chosen parts.
        withToc << ZipEntry{QStringLiteral("META-INF/MANIFEST.MF"), QByteArray("Manifest-Version: 1.0\r\n")}
                << fileEntry(QStringLiteral("standalones/standalone-x86.apk"), splitApk)
                << ZipEntry{QStringLiteral("README.txt"), QByteArray("not an APK")};
        QTest::newRow("apks with toc.pb and other entries") << "toc.apks" << withToc << QString() << apksLines << QStringList()
                                                             << chosen;
        QList<ZipEntry> linkedToc = apks(configs);
        // The third field stores toc.pb as a link to a path outside the archive, and the expected
        // result is the same as without it.
        linkedToc << ZipEntry{QStringLiteral("toc.pb"), QByteArray("/etc/passwd"), true};
        QTest::newRow("apks whose toc.pb is a link") << "link.apks" << linkedToc << QString() << apksLines << QStringList() << chosen;

        // Feature modules get their own configuration splits.
        QList<ZipEntry> feature = apks({QStringLiteral("arm64_v8a")});
        feature << fileEntry(QStringLiteral("splits/levels-master.apk"), splitApk)
                << fileEntry(QStringLiteral("splits/levels-x86.apk"), splitApk)
                << fileEntry(QStringLiteral("splits/levels-arm64_v8a.apk"), splitApk)
                << fileEntry(QStringLiteral("standalones/standalone-arm64_v8a.apk"), splitApk)
                << ZipEntry{QStringLiteral("toc.pb"), QByteArray("\x0a\x00", 2)};
        QTest::newRow("apks with feature module") << "feature.apks" << feature << QString()
            << QStringList{QStringLiteral("splits/base-arm64_v8a.apk=abi:arm64-v8a"), QStringLiteral("splits/base-master.apk=base:"),
                           QStringLiteral("splits/levels-arm64_v8a.apk=abi:arm64-v8a"), QStringLiteral("splits/levels-master.apk=feature:"),
                           QStringLiteral("splits/levels-x86.apk=abi:x86")}
            << QStringList()
            << QStringList{QStringLiteral("base.apk"), QStringLiteral("split_config.arm64_v8a.apk"), QStringLiteral("split_levels.apk"),
                           QStringLiteral("split_levels.config.arm64_v8a.apk")};
    }
    void readsEachLayout()
    {
        QFETCH(QString, fileName);
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, packageName);
        QFETCH(QStringList, apks);
        QFETCH(QStringList, expansions);
        QFETCH(QStringList, parts);
        const QString path = writeSet(fileName, entries);
        QVERIFY(!path.isEmpty());

        QString reason;
        const ApkSet set = ApkSet::read(path, &reason);
        QVERIFY2(set.valid(), qPrintable(reason));
        QVERIFY(!set.isPlainApk);
        QCOMPARE(set.packageName, packageName);
        QCOMPARE(describe(set), apks);
        QStringList obbs;
        for (const ExpansionFile &file : set.expansionFiles)
            obbs << file.source.entryName + QLatin1Char('>') + file.name;
        QCOMPARE(obbs, expansions);

        // The parts are entries of the archive itself, nothing unpacked, and
        // the base entry holds the very bytes of the base APK.
        qint64 total = 0;
        // Expected size: every .apk entry outside standalones/ plus every .obb. Description files,
        // toc.pb, icons and other entries are not counted.
        for (const ZipEntry &entry : entries) {
            if (entry.name.endsWith(QLatin1String(".apk")) && !entry.name.startsWith(QLatin1String("standalones/")))
                total += entry.content.size();
            if (entry.name.endsWith(QLatin1String(".obb")))
                total += entry.content.size();
        }
        QCOMPARE(set.totalBytes(), total);
        QVERIFY(set.base());
        // Sources point into the archive by its absolute path, so nothing is unpacked.
        QCOMPARE(set.base()->source.path, QFileInfo(path).absoluteFilePath());
        QBuffer copy;
        copy.open(QIODevice::WriteOnly);
        // copyEntry streams the base entry into a buffer, which must equal the base APK file byte
        // for byte.
        QVERIFY2(ApkSet::copyEntry(set.base()->source, &copy, &reason), qPrintable(reason));
        QFile base(baseApk);
        QVERIFY(base.open(QIODevice::ReadOnly));
        QCOMPARE(copy.data(), base.readAll());

        // Default sdk 30; this phone yields the parts column of each row.
        const InstallPlan plan = InstallPlanner::plan(path, phone({QStringLiteral("arm64-v8a"), QStringLiteral("armeabi-v7a")}, 420,
                                                                  {QStringLiteral("zh-CN")}),
                                                      &reason);
        QCOMPARE(partNames(plan), parts);
        for (const InstallPart &part : plan.parts) {
            QCOMPARE(part.source.path, QFileInfo(path).absoluteFilePath());
            QVERIFY(!part.source.entryName.isEmpty());
            QVERIFY(part.source.size > 0);
        }
        // One expansion in the plan for each one read from the set.
        QCOMPARE(plan.expansionFiles.size(), expansions.size());
        QCOMPARE(plan.packageName, packageName);
    }

    // Archives are outside input: each of these is refused with a reason the
    // user can read before anything reaches a phone.
    void refusesBadArchives_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("reason");

        // Each bad name is added to an otherwise good apks set, and any one of them refuses the
        // whole archive. The names cover parent references, absolute paths, backslashes, a drive
        // letter, an empty path segment and a dot segment.
        const QString unsafe = QStringLiteral("不安全的文件路径");
        for (const QString &name : {QStringLiteral("../evil.apk"), QStringLiteral("/tmp/evil.apk"),
                                    QStringLiteral("splits/../../evil.apk"), QStringLiteral("splits\\..\\..\\evil.apk"),
                                    QStringLiteral("C:/evil.apk"), QStringLiteral("splits//base-en.apk"),
                                    QStringLiteral("Android/obb/com.game.split/./main.1.obb")}) {
            QList<ZipEntry> entries = apks({QStringLiteral("arm64_v8a")});
            entries << fileEntry(name, splitApk);
            QTest::addRow("entry %s", qPrintable(name)) << "slip.apks" << entries << unsafe;
        }
        // The entry name itself is harmless, but the manifest places its install path outside
        // Android/obb.
        QList<ZipEntry> escapingObb = xapk({});
        escapingObb[0].content = xapkManifest(package, 7, {{package + QStringLiteral(".apk"), QStringLiteral("base")}},
                                              {{QStringLiteral("data.obb"), QStringLiteral("Android/obb/../../../.bashrc")}});
        escapingObb << ZipEntry{QStringLiteral("data.obb"), QByteArray(10, 'o')};
        QTest::newRow("expansion placed outside") << "obb.xapk" << escapingObb << QStringLiteral("位置不安全");
        QList<ZipEntry> badPackage = xapk({});
        // The package name in the manifest text is swapped for one with slashes and parent
        // references.
        badPackage[0].content.replace("\"package_name\": \"com.game.split\"", "\"package_name\": \"com.game/../../x\"");
        QTest::newRow("package name with slashes") << "pkg.xapk" << badPackage << QStringLiteral("包名");

        // The base entry plus maxEntries filler entries is one entry over the limit.
        QList<ZipEntry> many = apks({});
        for (int i = 0; i < ApkSet::maxEntries; ++i)
            many << ZipEntry{QStringLiteral("assets/%1").arg(i), QByteArray("x")};
        QTest::newRow("too many entries") << "many.apks" << many << QStringLiteral("文件太多");

        QList<ZipEntry> bigManifest = xapk({});
        // Spaces keep the JSON valid, so only its size, now over maxDescriptionBytes, can refuse
        // it.
        bigManifest[0].content.append(QByteArray(ApkSet::maxDescriptionBytes, ' '));
        QTest::newRow("oversized manifest.json") << "big.xapk" << bigManifest << QStringLiteral("过大");
        QList<ZipEntry> bigInfo = apkm({});
        bigInfo[0].content.append(QByteArray(ApkSet::maxDescriptionBytes, ' '));
        QTest::newRow("oversized info.json") << "big.apkm" << bigInfo << QStringLiteral("过大");
        QList<ZipEntry> brokenManifest = xapk({});
        // The manifest ends inside the split_apks array and cannot be parsed.
        brokenManifest[0].content = "{\"package_name\": \"com.game.split\", \"split_apks\": [";
        QTest::newRow("manifest.json no JSON") << "broken.xapk" << brokenManifest << QStringLiteral("已损坏");
        QList<ZipEntry> missing = xapk({QStringLiteral("arm64_v8a")});
        // The last entry, config.arm64_v8a.apk, is dropped while the manifest still lists it.
        missing.removeLast();
        QTest::newRow("listed APK missing") << "missing.xapk" << missing << QStringLiteral("不完整");
        QList<ZipEntry> twice = apks({QStringLiteral("en")});
        // splits/base-en.apk now appears twice.
        twice << fileEntry(QStringLiteral("splits/base-en.apk"), baseApk);
        QTest::newRow("same name twice") << "twice.apks" << twice << QStringLiteral("重名");

        QTest::newRow("no base in xapk") << "nobase.xapk" << xapk({QStringLiteral("arm64_v8a")}, false) << QStringLiteral("base");
        QTest::newRow("no base in apks") << "nobase.apks" << apks({QStringLiteral("arm64_v8a"), QStringLiteral("xxhdpi")}, false)
                                         << QStringLiteral("base");
        // info.json alone, with no APK in the archive.
        QTest::newRow("no APK at all") << "empty.apkm" << QList<ZipEntry>{{QStringLiteral("info.json"), apkmInfo(package, 1)}}
                                       << QStringLiteral("没有可以安装的应用");
        // Only x86 splits are offered to an arm64 phone, and the reason names the processors the
        // set has.
        QTest::newRow("no processor of the phone") << "x86.apks" << apks({QStringLiteral("x86"), QStringLiteral("x86_64")})
                                                   << QStringLiteral("x86、x86_64");
    }
    void refusesBadArchives()
    {
        QFETCH(QString, fileName);
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, reason);
        const QString path = writeSet(fileName, entries);
        QVERIFY(!path.isEmpty());
        QString why;
        // arm64-v8a, 480 dpi, zh-CN: the same phone for every row, so only the archive decides.
        const InstallPlan plan = InstallPlanner::plan(path, phone({QStringLiteral("arm64-v8a")}, 480, {QStringLiteral("zh-CN")}), &why);
        // A plan that is not empty prints its part names as the failure message.
        QVERIFY2(plan.parts.isEmpty(), qPrintable(partNames(plan).join(QLatin1Char(' '))));
        QVERIFY2(why.contains(reason), qPrintable(why));
    }

    void refusesDamagedFiles_data()
    {
        QTest::addColumn<int>("keep"); // bytes of a good set kept; -1: garbage
        QTest::newRow("truncated to half") << 2;
        QTest::newRow("truncated before the end record") << 30;
        QTest::newRow("no archive at all") << -1;
    }
    void refusesDamagedFiles()
    {
        QFETCH(int, keep);
        const QString good = writeSet(QStringLiteral("good.xapk"), xapk({QStringLiteral("arm64_v8a")}));
        QFile in(good);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        // keep 2 cuts the file to half its bytes. keep 30 drops the last 30 bytes, more than the
        // 22 that a zip end record takes at least. -1 replaces everything by 5000 bytes that form
        // no archive.
        bytes = keep < 0 ? QByteArray(5000, 'g') : bytes.left(keep == 2 ? bytes.size() / 2 : bytes.size() - keep);
        const QString path = sets.filePath(QStringLiteral("damaged-%1.xapk").arg(keep));
        QFile out(path);
        // The name includes keep, so NewOnly does not collide between rows.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        out.write(bytes);
        out.close();
        QString why;
        const InstallPlan plan = InstallPlanner::plan(path, phone({QStringLiteral("arm64-v8a")}, 480, {}), &why);
        QVERIFY(plan.parts.isEmpty());
        QVERIFY2(why.contains(QStringLiteral("不完整或已损坏")), qPrintable(why));
        App app;
        // App::readApk turns the damaged file down as well.
        QVERIFY(!app.readApk(path));
    }

    // What a phone gets of a set, decided without any archive.
    void choice_data()
    {
        QTest::addColumn<QStringList>("ids");      // "" is the base
        QTest::addColumn<QStringList>("abis");
        QTest::addColumn<int>("density");
        QTest::addColumn<QStringList>("locales");
        QTest::addColumn<int>("sdk");
        QTest::addColumn<QStringList>("parts");    // empty: refused
        QTest::addColumn<QString>("reason");

        // Base, three processors, five densities and three languages.
        const QStringList full{QString(), QStringLiteral("config.arm64_v8a"), QStringLiteral("config.armeabi_v7a"),
                               QStringLiteral("config.x86"), QStringLiteral("config.mdpi"), QStringLiteral("config.hdpi"),
                               QStringLiteral("config.xhdpi"), QStringLiteral("config.xxhdpi"), QStringLiteral("config.xxxhdpi"),
                               QStringLiteral("config.en"), QStringLiteral("config.zh"), QStringLiteral("config.ja")};
        const QString base = QStringLiteral("base.apk");
        const auto part = [](const char *config) { return QStringLiteral("split_config.%1.apk").arg(QLatin1String(config)); };
        // The phone's processors, most preferred first.
        const QStringList modern{QStringLiteral("arm64-v8a"), QStringLiteral("armeabi-v7a"), QStringLiteral("armeabi")};

        // 480 dpi matches xxhdpi exactly, and zh-CN selects zh.
        QTest::newRow("today's phone") << full << modern << 480 << QStringList{QStringLiteral("zh-CN")} << 33
            << QStringList{base, part("arm64_v8a"), part("xxhdpi"), part("zh")} << QString();
        // The set has no x86_64 split, so x86, the phone's next processor, wins. 320 dpi is xhdpi,
        // and en-US selects en.
        QTest::newRow("first supported processor wins") << full << QStringList{QStringLiteral("x86_64"), QStringLiteral("x86"), QStringLiteral("armeabi-v7a")}
            << 320 << QStringList{QStringLiteral("en-US")} << 28
            << QStringList{base, part("x86"), part("xhdpi"), part("en")} << QString();
        // A phone naming only armeabi-v7a gets that split; zh-TW selects zh and 240 dpi is hdpi.
        QTest::newRow("old phone names one processor") << full << QStringList{QStringLiteral("armeabi-v7a")} << 240
            << QStringList{QStringLiteral("zh-TW")} << 21 << QStringList{base, part("armeabi_v7a"), part("hdpi"), part("zh")} << QString();
        // With buckets at 320 (xhdpi), 480 (xxhdpi) and 640 (xxxhdpi), 440 is 40 from 480 and 360
        // is 40 from 320. 400 is 80 from both, and the tie goes to the sharper xxhdpi. 800 is
        // above all buckets, and 0 counts as unknown; both get xxxhdpi. No locales are given, so
        // no language split is chosen.
        QTest::newRow("density between buckets: nearest") << full << modern << 440 << QStringList() << 30
            << QStringList{base, part("arm64_v8a"), part("xxhdpi")} << QString();
        QTest::newRow("density near the lower bucket") << full << modern << 360 << QStringList() << 30
            << QStringList{base, part("arm64_v8a"), part("xhdpi")} << QString();
        QTest::newRow("density tie: sharper") << full << modern << 400 << QStringList() << 30
            << QStringList{base, part("arm64_v8a"), part("xxhdpi")} << QString();
        QTest::newRow("density above all buckets") << full << modern << 800 << QStringList() << 30
            << QStringList{base, part("arm64_v8a"), part("xxxhdpi")} << QString();
        QTest::newRow("density unknown: sharpest") << full << modern << 0 << QStringList() << 30
            << QStringList{base, part("arm64_v8a"), part("xxxhdpi")} << QString();
        // Only tvdpi and xhdpi are offered, and 213 is the tvdpi value exactly. The set has no
        // processor split, so none is added.
        QTest::newRow("tvdpi bucket") << QStringList{QString(), QStringLiteral("config.tvdpi"), QStringLiteral("config.xhdpi")}
            << modern << 213 << QStringList() << 30 << QStringList{base, part("tvdpi")} << QString();
        // ja and en are taken and fr has no split. The parts follow the set's order (en before
        // ja), not the phone's.
        QTest::newRow("several locales") << full << modern << 480
            << QStringList{QStringLiteral("ja-JP"), QStringLiteral("en-US"), QStringLiteral("fr-FR")} << 30
            << QStringList{base, part("arm64_v8a"), part("xxhdpi"), part("en"), part("ja")} << QString();
        // A set with just the base is accepted even at sdk 16, unlike the refused row with splits
        // at sdk 19.
        QTest::newRow("only a base") << QStringList{QString()} << modern << 480 << QStringList{QStringLiteral("zh-CN")} << 30
            << QStringList{base} << QString();
        QTest::newRow("only a base on an old phone") << QStringList{QString()} << QStringList{QStringLiteral("armeabi")} << 160
            << QStringList() << 16 << QStringList{base} << QString();
        // An empty processor list does no harm when the set has no processor splits.
        QTest::newRow("no processor splits") << QStringList{QString(), QStringLiteral("config.zh")} << QStringList() << 0
            << QStringList{QStringLiteral("zh-CN")} << 30 << QStringList{base, part("zh")} << QString();
        // config.astc_v2 classifies as other and is not installed.
        QTest::newRow("unknown configuration left out") << QStringList{QString(), QStringLiteral("config.astc_v2")} << modern << 480
            << QStringList() << 30 << QStringList{base} << QString();

        // The remaining rows are refused, and the reason must contain the last column.
        QTest::newRow("no base") << QStringList{QStringLiteral("config.arm64_v8a")} << modern << 480 << QStringList() << 30
            << QStringList() << QStringLiteral("base");
        // The set holds the base and an x86_64 split only, which the arm64 phone cannot use.
        QTest::newRow("no split for the processor") << full.mid(0, 1) + QStringList{QStringLiteral("config.x86_64")} << modern << 480
            << QStringList() << 30 << QStringList() << QStringLiteral("x86_64");
        // The phone lists no processor while the set has processor splits.
        QTest::newRow("phone processor unknown") << full << QStringList() << 480 << QStringList() << 30 << QStringList()
            << QStringLiteral("处理器类型");
        // Splits at sdk 19 are refused with a reason that mentions 5.0.
        QTest::newRow("splits before Android 5.0") << full << modern << 480 << QStringList() << 19 << QStringList()
            << QStringLiteral("5.0");
    }
    void choice()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, abis);
        QFETCH(int, density);
        QFETCH(QStringList, locales);
        QFETCH(int, sdk);
        QFETCH(QStringList, parts);
        QFETCH(QString, reason);
        ApkSet set;
        set.packageName = package;
        for (const QString &id : ids)
            set.apks << split(id);
        QString why;
        const InstallPlan plan = InstallPlanner::choose(set, phone(abis, density, locales, sdk), &why);
        QCOMPARE(partNames(plan), parts);
        // The reason is checked only where the row gives one; for accepted rows why is not looked
        // at.
        if (!reason.isEmpty())
            QVERIFY2(why.contains(reason), qPrintable(why));
        for (const InstallPart &part : plan.parts)
            QCOMPARE(part.source.size, qint64(100));
    }

    void classify_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        // pt_BR keeps only the language, x86_64 stays as written, and arm64_v8a becomes arm64-v8a.
        // A name without "config." is a feature module of its own, while module.config.x is a
        // configuration split of that module. myconfig.zh has no "config." segment, so it is a
        // feature named after the whole id.
        QTest::newRow("processor") << "config.arm64_v8a" << "base" << "abi" << "arm64-v8a";
        QTest::newRow("64-bit x86") << "config.x86_64" << "base" << "abi" << "x86_64";
        QTest::newRow("density") << "config.xxxhdpi" << "base" << "density" << "xxxhdpi";
        QTest::newRow("language") << "config.zh" << "base" << "language" << "zh";
        QTest::newRow("language with region") << "config.pt_BR" << "base" << "language" << "pt";
        QTest::newRow("texture format") << "config.etc2_astc" << "base" << "other" << "etc2_astc";
        QTest::newRow("feature module") << "levels" << "levels" << "feature" << "";
        QTest::newRow("feature's configuration") << "levels.config.xhdpi" << "levels" << "density" << "xhdpi";
        QTest::newRow("name with config inside") << "myconfig.zh" << "myconfig.zh" << "feature" << "";
    }
    void classify()
    {
        QFETCH(QString, id);
        QFETCH(QString, module);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        const ApkSplit result = ApkSplit::classify(id);
        QCOMPARE(result.module, module);
        QCOMPARE(kindName(result.kind), kind);
        QCOMPARE(result.value, value);
    }

    // An app exported in several parts is packed so that it reads back as
    // the same set and installs the same parts.
    void exportedSetReadsBack()
    {
        // File names as they lie in the app's folder on the phone; bundleEntryName maps each full
        // device path to an archive entry name.
        const QStringList onPhone{QStringLiteral("base.apk"), QStringLiteral("split_config.arm64_v8a.apk"),
                                  QStringLiteral("split_config.xxhdpi.apk"), QStringLiteral("split_config.zh.apk"),
                                  QStringLiteral("split_levels.apk"), QStringLiteral("split_levels.config.arm64_v8a.apk")};
        QStringList entries;
        QStringList files;
        for (const QString &name : onPhone) {
            entries << AppManagerRules::bundleEntryName(QStringLiteral("/data/app/~~a==/com.game.split-b==/") + name);
            // Only base.apk gets the base APK's bytes, and every split gets splitApk.
            files << (name == QLatin1String("base.apk") ? baseApk : splitApk);
        }
        const QString path = sets.filePath(QStringLiteral("exported.apks"));
        QFile::remove(path);
        QString message;
        // Never set, so packing runs to the end.
        const std::atomic<bool> cancel{false};
        QVERIFY2(ApkExportJob::packSet(path, entries, files, cancel, &message), qPrintable(message));

        QString reason;
        const ApkSet set = ApkSet::read(path, &reason);
        QVERIFY2(set.valid(), qPrintable(reason));
        QStringList ids;
        for (const ApkSplit &apk : set.apks)
            ids << (apk.id.isEmpty() ? QStringLiteral("base") : apk.id);
        // The ids come back in the order they were packed, base first.
        QCOMPARE(ids, (QStringList{QStringLiteral("base"), QStringLiteral("config.arm64_v8a"), QStringLiteral("config.xxhdpi"),
                                   QStringLiteral("config.zh"), QStringLiteral("levels"), QStringLiteral("levels.config.arm64_v8a")}));
        // For arm64, 480 dpi and zh-CN every packed split is taken, the levels module and its
        // arm64 split included.
        const InstallPlan plan = InstallPlanner::plan(path, phone({QStringLiteral("arm64-v8a")}, 480, {QStringLiteral("zh-CN")}), &reason);
        QCOMPARE(partNames(plan), (QStringList{QStringLiteral("base.apk"), QStringLiteral("split_config.arm64_v8a.apk"),
                                               QStringLiteral("split_config.xxhdpi.apk"), QStringLiteral("split_config.zh.apk"),
                                               QStringLiteral("split_levels.apk"), QStringLiteral("split_levels.config.arm64_v8a.apk")}));
        App app;
        // readApk reads the label from the base inside the packed set.
        QVERIFY(app.readApk(path));
        QCOMPARE(app.appName, QStringLiteral("拆分游戏"));
    }

    // A queue row shows the base's label, icon and version, and the size of
    // the whole set; the base is read from a private copy that is gone after.
    void readApkOfSet_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("xapk") << "row.xapk";
        QTest::newRow("apks") << "row.apks";
        QTest::newRow("apkm") << "row.apkm";
    }
    void readApkOfSet()
    {
        QFETCH(QString, fileName);
        const QStringList configs{QStringLiteral("arm64_v8a"), QStringLiteral("xxhdpi")};
        // The layout is picked from the row's extension.
        QList<ZipEntry> entries = fileName.endsWith(QLatin1String("xapk")) ? xapk(configs)
                                  : fileName.endsWith(QLatin1String("apks")) ? apks(configs) : apkm(configs);
        const QString path = writeSet(fileName, entries);
        // A snapshot of the lumbra-base-* files already in the temp folder, so files left there
        // before the call do not fail the check.
        const QStringList tempsBefore = QDir::temp().entryList({QStringLiteral("lumbra-base-*")});

        App app;
        QVERIFY(app.readApk(path));
        QCOMPARE(app.appName, QStringLiteral("拆分游戏"));
        QCOMPARE(app.packageName, package);
        QCOMPARE(app.version, QStringLiteral("2.5"));
        QVERIFY(!app.iconPixmap().isNull());
        // The size counts the whole set: the base plus the two split entries, both built from
        // splitApk.
        const qint64 total = QFileInfo(baseApk).size() + 2 * QFileInfo(splitApk).size();
        QCOMPARE(app.size, formatSize(QString::number(total)));
        // fileName is the archive's path, not the path of the copy the base was read from.
        QCOMPARE(app.fileName, path);
        QCOMPARE(QDir::temp().entryList({QStringLiteral("lumbra-base-*")}), tempsBefore);
    }
};

LUMBRA_TEST_MAIN(TestApkSet)
#include "tst_apkset.moc"
