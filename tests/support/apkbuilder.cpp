/*
 * Builds real APKs by writing a manifest and string, icon and localized-label resources into a
 * fresh source folder inside the builder's temporary directory, then running aapt package against
 * the framework resources. The variants for broken or large archives first call build under a
 * prefixed name, then derive the requested file from that result, either in C++ (halving) or
 * through short python3 scripts run by runPython. Every failure path returns an empty string, and
 * build and runPython also leave a message in m_error. All outputs live in the temporary folder,
 * so they disappear with the builder.
 */
#include "apkbuilder.h"

#include <algorithm>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

namespace {

// Escapes text for the body of a string resource. Example: He said "it's" becomes He said
// \"it\'s\". toHtmlEscaped first turns the double quotes into &quot; and leaves the apostrophe
// alone, and the two replacements then turn both into backslash escapes.
QString xmlEscape(const QString &text)
{
    QString out = text.toHtmlEscaped();
    // Android string resources treat ' and " specially; escape them.
    out.replace(QLatin1String("'"), QLatin1String("\\'"));
    out.replace(QLatin1String("&quot;"), QLatin1String("\\\""));
    return out;
}

// Creates any missing parent folders first, and succeeds only when the file opens and every byte
// is written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

ApkBuilder::ApkBuilder() = default;

// The fixed host path of the framework resources that aapt links against through -I.
QString ApkBuilder::frameworkRes()
{
    return QStringLiteral("/usr/share/android-framework-res/framework-res.apk");
}

// Fills an RGB32 image with one colour and encodes it as PNG bytes, which are empty when encoding
// fails.
QByteArray ApkBuilder::png(int width, int height, const QColor &colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString ApkBuilder::build(const ApkRecipe &apk, const QString &fileName)
{
    // Each call gets its own numbered source folder (src1, src2, ...), so resources written for
    // one recipe, such as a localized label, never end up in a later APK.
    const QString work = m_dir.path() + QStringLiteral("/src%1").arg(++m_counter);
    // Decides whether the application references @string/app_name at all.
    const bool hasLabel = !apk.label.isEmpty() || !apk.localizedLabels.isEmpty();
    const QString iconAttribute = apk.iconPng.isEmpty() ? QString() : QStringLiteral(" android:icon=\"@drawable/icon\"");
    // The arguments fill %1 to %6 in order: package, version code, escaped version name, icon
    // attribute, label attribute and split attributes. %6 sits on the manifest element and %5%4 on
    // application, so the label attribute comes before the icon.
    const QString manifest = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"%1\" "
        "android:versionCode=\"%2\" android:versionName=\"%3\"%6>\n"
        "<application%5%4/>\n</manifest>\n")
        .arg(apk.packageName, QString::number(apk.versionCode), apk.versionName.toHtmlEscaped(), iconAttribute,
             hasLabel ? QStringLiteral(" android:label=\"@string/app_name\"") : QString(),
             (apk.split.isEmpty() ? QString() : QStringLiteral(" split=\"%1\"").arg(apk.split.toHtmlEscaped()))
                 + (apk.splitRequired ? QStringLiteral(" android:isSplitRequired=\"true\"") : QString()));
    const QString strings = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<resources><string name=\"app_name\">%1</string></resources>\n").arg(xmlEscape(apk.label));
    // The default strings file is written even without a label. The chain stops at the first
    // failed write, and std::all_of stops at the first locale whose file cannot be written.
    if (!writeFile(work + QStringLiteral("/AndroidManifest.xml"), manifest.toUtf8())
        || !writeFile(work + QStringLiteral("/res/values/strings.xml"), strings.toUtf8())
        || (!apk.iconPng.isEmpty() && !writeFile(work + QStringLiteral("/res/drawable/icon.png"), apk.iconPng))
        || !std::all_of(apk.localizedLabels.begin(), apk.localizedLabels.end(), [&](const QPair<QString, QString> &l) {
               // Example: the qualifier "zh-rCN" with label X goes to
               // res/values-zh-rCN/strings.xml.
               return writeFile(work + QStringLiteral("/res/values-%1/strings.xml").arg(l.first),
                                QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                               "<resources><string name=\"app_name\">%1</string></resources>\n")
                                    .arg(xmlEscape(l.second))
                                    .toUtf8());
           })) {
        m_error = QStringLiteral("cannot write the APK sources in ") + work;
        return QString();
    }
    // Example: package com.example.bird with versionCode 7 gives com.example.bird-7.apk, and with
    // split config.arm64_v8a it gives com.example.bird-7-config.arm64_v8a.apk. A given fileName
    // wins over both.
    const QString out = m_dir.path() + QLatin1Char('/')
        + (!fileName.isEmpty()      ? fileName
           : apk.split.isEmpty() ? QStringLiteral("%1-%2.apk").arg(apk.packageName).arg(apk.versionCode)
                                 : QStringLiteral("%1-%2-%3.apk").arg(apk.packageName).arg(apk.versionCode).arg(apk.split));
    QProcess aapt;
    // Merged channels let the error message carry aapt's standard output and error together.
    aapt.setProcessChannelMode(QProcess::MergedChannels);
    aapt.start(QStringLiteral("aapt"), {QStringLiteral("package"), QStringLiteral("-f"), QStringLiteral("-M"),
                                        work + QStringLiteral("/AndroidManifest.xml"), QStringLiteral("-S"),
                                        work + QStringLiteral("/res"), QStringLiteral("-I"), frameworkRes(),
                                        QStringLiteral("-F"), out});
    // This also fails when aapt cannot start or runs longer than 60 seconds, since waitForFinished
    // then returns false.
    if (!aapt.waitForFinished(60000) || aapt.exitCode() != 0) {
        m_error = QStringLiteral("aapt package failed: ") + QString::fromUtf8(aapt.readAll());
        return QString();
    }
    return out;
}

// Halving a complete APK drops its tail, where a ZIP keeps its central directory. Example: a
// 10,000-byte APK gives a 5,000-byte file. The full copy stays beside it under "full-" + fileName.
QString ApkBuilder::buildTruncated(const ApkRecipe &apk, const QString &fileName)
{
    const QString full = build(apk, QStringLiteral("full-") + fileName);
    if (full.isEmpty())
        return QString();
    QFile in(full);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = in.readAll();
    const QString out = m_dir.path() + QLatin1Char('/') + fileName;
    return writeFile(out, bytes.left(bytes.size() / 2)) ? out : QString();
}

QString ApkBuilder::buildGarbage(const QString &fileName)
{
    // The 4096-byte pattern comes from a formula rather than random bytes, so it is the same on
    // every run.
    QByteArray bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.append(char((i * 7919) & 0xff));
    const QString out = m_dir.path() + QLatin1Char('/') + fileName;
    return writeFile(out, bytes) ? out : QString();
}

QString ApkBuilder::buildEscapingIcon(const ApkRecipe &apk, const QString &fileName)
{
    const QString full = build(apk, QStringLiteral("plain-") + fileName);
    if (full.isEmpty())
        return QString();
    const QString out = m_dir.path() + QLatin1Char('/') + fileName;
    // Every entry is copied with its data, and only names starting with res/drawable get the
    // "../../" prefix.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "src, dst = sys.argv[1], sys.argv[2]\n"
        "with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w') as zout:\n"
        "    for info in zin.infolist():\n"
        "        data = zin.read(info.filename)\n"
        "        name = info.filename\n"
        "        if name.startswith('res/drawable'):\n"
        "            name = '../../' + name\n"
        "        zout.writestr(name, data)\n");
    return runPython(script, {full, out}) ? out : QString();
}

QString ApkBuilder::buildLarge(const ApkRecipe &apk, const QString &fileName, qint64 padBytes)
{
    const QString full = build(apk, QStringLiteral("small-") + fileName);
    if (full.isEmpty())
        return QString();
    const QString out = m_dir.path() + QLatin1Char('/') + fileName;
    // Copies the built APK, then appends assets/pad.bin uncompressed in 1 MiB chunks from
    // os.urandom. force_zip64 lets the entry grow past the plain ZIP size limit even though its
    // size is not declared up front. Example: padBytes 3,500,000 writes three 1,048,576-byte
    // chunks and one of 354,272.
    const QString script = QStringLiteral(
        "import os, shutil, sys, zipfile\n"
        "src, dst, pad = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
        "shutil.copyfile(src, dst)\n"
        "with zipfile.ZipFile(dst, 'a', zipfile.ZIP_STORED) as z:\n"
        "    with z.open('assets/pad.bin', 'w', force_zip64=True) as f:\n"
        "        left = pad\n"
        "        while left > 0:\n"
        "            n = min(left, 1 << 20)\n"
        "            f.write(os.urandom(n))\n"
        "            left -= n\n");
    return runPython(script, {full, out, QString::number(padBytes)}) ? out : QString();
}

QByteArray ApkBuilder::packedEntry(const QString &apkPath, const QString &entry)
{
    // zipfile's read returns the entry's content after decompression. Writing it to
    // sys.stdout.buffer passes the bytes through unchanged, with no text encoding.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n");
    QByteArray output;
    return runPython(script, {apkPath, entry}, &output) ? output : QByteArray();
}

// The script runs through python3 -c, so the arguments become sys.argv[1] onwards. A run longer
// than 30 seconds or a nonzero exit sets m_error from standard error. Standard output is kept only
// when output is given.
bool ApkBuilder::runPython(const QString &script, const QStringList &arguments, QByteArray *output)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        m_error = QStringLiteral("python3 failed: ") + QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    if (output)
        *output = python.readAllStandardOutput();
    return true;
}
