#pragma once
// Real APKs for tests, built with Debian's aapt against android-framework-res.
//
//   ApkBuilder builder;                       // its own temporary folder
//   ApkRecipe apk{"com.example.bird", "Angry Birds", 7, "1.0 beta", ApkBuilder::png(8, 8, Qt::red)};
//   QString apk = builder.build(apk);        // empty on failure, builder.error() says why
//   QByteArray packed = builder.packedEntry(apk, "res/drawable/icon.png");
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

struct ApkRecipe
{
    QString packageName;
    QString label;
    int versionCode = 1;
    QString versionName = QStringLiteral("1.0");
    QByteArray iconPng; // empty: no icon
    // Labels of other locales, by resource qualifier ("zh-rCN", "zh", "zh-rTW").
    // An empty label above leaves the application without one.
    QList<QPair<QString, QString>> localizedLabels = {};
    // Set: a configuration split of packageName ("config.arm64_v8a"), named
    // by the manifest's split attribute.
    QString split = {};
    // A base that the phone refuses to install without one of its splits.
    bool splitRequired = false;
};

class ApkBuilder
{
public:
    ApkBuilder();

    static QString frameworkRes();
    // A small PNG of one colour.
    static QByteArray png(int width, int height, const QColor &colour);

    QString folder() const { return m_dir.path(); }
    QString error() const { return m_error; }

    // Builds the APK; fileName defaults to "<package>-<versionCode>.apk".
    QString build(const ApkRecipe &apk, const QString &fileName = QString());
    // The first half of a real APK: a ZIP without its central directory.
    QString buildTruncated(const ApkRecipe &apk, const QString &fileName);
    // Bytes that are no archive at all.
    QString buildGarbage(const QString &fileName);
    // A real APK whose icon entry is renamed to "../../" + its name, so that
    // extracting entries by name would write outside the target folder.
    QString buildEscapingIcon(const ApkRecipe &apk, const QString &fileName);

    // A real APK made larger by a stored entry "assets/pad.bin" of padBytes
    // random bytes (for downloads that take a while).
    QString buildLarge(const ApkRecipe &apk, const QString &fileName, qint64 padBytes);

    // An entry's bytes as stored in the archive, read by Python's zipfile
    // (a reader independent of the program's).
    QByteArray packedEntry(const QString &apkPath, const QString &entry);

private:
    bool runPython(const QString &script, const QStringList &arguments, QByteArray *output = nullptr);

    QTemporaryDir m_dir;
    QString m_error;
    int m_counter = 0;
};
