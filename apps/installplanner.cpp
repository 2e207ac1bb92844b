/*
 * Decides which APK pieces go to one phone. plan() checks that the file exists; a split-set file
 * is read into an ApkSet and handed to choose(), while any other file, or a set flagged
 * isPlainApk, becomes a one-part plan named base.apk. choose() adds the base, then walks the base
 * module and each feature module, picking one processor split, one density split and the language
 * splits that match the phone's locales. A refusal logs a warning, fills *reason when it is given
 * and returns an empty plan.
 */
#include "apps/installplanner.h"

#include "app/installfiles.h"
#include "apps/apkset.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

namespace {

// Installing several APKs as one app needs install sessions (Android 5.0).
constexpr int firstSdkWithSessions = 21;

QString normalAbi(const QString &abi)
{
    // Lets processor names compare despite spelling: " ARM64_V8A " becomes "arm64-v8a".
    return abi.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString languageOf(const QString &locale)
{
    // Keeps only the language code, lowercased: "zh-CN" and "zh_CN" both give "zh".
    return locale.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
}

InstallPart partOf(const ApkSplit &apk)
{
    InstallPart part;
    part.source = apk.source;
    // An empty split id marks the base; any other piece is named split_<id>.apk, e.g. id
    // "config.xxhdpi" gives "split_config.xxhdpi.apk".
    part.name = apk.id.isEmpty() ? QStringLiteral("base.apk") : QStringLiteral("split_") + apk.id + QStringLiteral(".apk");
    return part;
}

InstallPlan refuse(QString *reason, const QString &text)
{
    qWarning().noquote() << "install plan: refused -" << text;
    if (reason)
        *reason = text;
    return InstallPlan();
}

} // namespace

int InstallPlanner::bucketDpi(const QString &bucket)
{
    static const QHash<QString, int> dpi = {{QStringLiteral("ldpi"), 120},   {QStringLiteral("mdpi"), 160},
                                           {QStringLiteral("tvdpi"), 213},  {QStringLiteral("hdpi"), 240},
                                           {QStringLiteral("xhdpi"), 320},  {QStringLiteral("xxhdpi"), 480},
                                           {QStringLiteral("xxxhdpi"), 640}};
    // The lookup ignores case, so "XHDPI" gives 320, while an unlisted name such as "nodpi" gives
    // 0.
    return dpi.value(bucket.toLower(), 0);
}

InstallPlan InstallPlanner::choose(const ApkSet &set, const PhoneTraits &traits, QString *reason)
{
    const ApkSplit *base = set.base();
    if (!base)
        return refuse(reason, QStringLiteral("安装包里缺少应用的主体部分（base），无法安装。请重新下载完整的安装包。"));
    // Refused only when the phone reported an SDK; an sdk of 0 or less counts as unknown and is
    // let through.
    if (set.apks.size() > 1 && traits.sdk > 0 && traits.sdk < firstSdkWithSessions)
        return refuse(reason, QStringLiteral("这部手机的安卓版本低于 5.0，不能安装由多个部分组成的应用。"));

    // The app itself and each feature module choose their splits alike.
    QStringList modules{QStringLiteral("base")};
    // Feature modules are kept in the order first met, after "base".
    for (const ApkSplit &apk : set.apks) {
        if (apk.kind == ApkSplit::Kind::Feature && !modules.contains(apk.module))
            modules << apk.module;
    }

    InstallPlan plan;
    plan.packageName = set.packageName;
    // The base goes in once, ahead of every module's splits.
    plan.parts << partOf(*base);
    for (const QString &module : std::as_const(modules)) {
        QList<const ApkSplit *> abis;
        QList<const ApkSplit *> densities;
        QList<const ApkSplit *> languages;
        for (const ApkSplit &apk : set.apks) {
            if (apk.module != module)
                continue;
            switch (apk.kind) {
            // A feature APK is its module's own piece and always goes in; it is met only in its
            // own module's pass, so it is added once.
            case ApkSplit::Kind::Feature: plan.parts << partOf(apk); break;
            case ApkSplit::Kind::Abi: abis << &apk; break;
            case ApkSplit::Kind::Density: densities << &apk; break;
            case ApkSplit::Kind::Language: languages << &apk; break;
            case ApkSplit::Kind::Base:
            case ApkSplit::Kind::Other: break; // made for hardware features the phone is not asked about
            }
        }
        if (!abis.isEmpty()) {
            const ApkSplit *chosen = nullptr;
            // The phone's processor list is walked in its own order, so the first phone ABI that
            // any split matches wins, not the first split in the set: a phone listing arm64-v8a
            // then armeabi-v7a gets arm64-v8a even if armeabi-v7a comes first in the set.
            for (const QString &abi : traits.abis) {
                for (const ApkSplit *apk : std::as_const(abis)) {
                    if (normalAbi(apk->value) == normalAbi(abi)) {
                        chosen = apk;
                        break;
                    }
                }
                if (chosen)
                    break;
            }
            if (!chosen) {
                QStringList offered;
                for (const ApkSplit *apk : std::as_const(abis))
                    offered << apk->value;
                // With no processors reported at all, the message asks for a reconnect instead of
                // naming both lists.
                if (traits.abis.isEmpty())
                    return refuse(reason, QStringLiteral("没有读到手机的处理器类型，无法选择适合这部手机的安装包。请重新连接手机后再试。"));
                return refuse(reason, QStringLiteral("这个安装包只适用于 %1 处理器，这部手机的处理器（%2）不能安装。请下载适合这部手机的版本。")
                                          .arg(offered.join(QStringLiteral("、")), traits.abis.join(QStringLiteral("、"))));
            }
            plan.parts << partOf(*chosen);
        }
        if (!densities.isEmpty()) {
            // Nearest bucket; on a tie, or when the phone did not say, the
            // sharper one (scaling down looks better than scaling up).
            const ApkSplit *chosen = nullptr;
            int bestDistance = 0;
            int bestDpi = 0;
            for (const ApkSplit *apk : std::as_const(densities)) {
                const int dpi = bucketDpi(apk->value);
                // With a known density, the distance is the dpi gap; with an unknown one, it is
                // minus the dpi, so the highest bucket wins. E.g. at 400 dpi, hdpi 240 and xxhdpi
                // 480 are 160 and 80 away, so xxhdpi wins; xhdpi 320 and xxhdpi 480 are both 80
                // away, and the tie goes to 480.
                const int distance = traits.density > 0 ? qAbs(dpi - traits.density) : -dpi;
                if (!chosen || distance < bestDistance || (distance == bestDistance && dpi > bestDpi)) {
                    chosen = apk;
                    bestDistance = distance;
                    bestDpi = dpi;
                }
            }
            // densities is non-empty here, so the loop above has set chosen at least once.
            plan.parts << partOf(*chosen);
        }
        // The wanted set is rebuilt from the same locales in every module; a language split goes
        // in only when its value equals one of these codes exactly.
        QSet<QString> wanted;
        for (const QString &locale : traits.locales)
            wanted.insert(languageOf(locale));
        for (const ApkSplit *apk : std::as_const(languages)) {
            if (wanted.contains(apk->value))
                plan.parts << partOf(*apk);
        }
    }
    // Expansion files pass through unfiltered.
    plan.expansionFiles = set.expansionFiles;
    return plan;
}

InstallPlan InstallPlanner::plan(const QString &file, const PhoneTraits &traits, QString *reason)
{
    const QFileInfo info(file);
    if (!info.isFile())
        return refuse(reason, QStringLiteral("找不到安装文件，请重新选择。"));
    if (InstallFiles::isSplitSet(info.fileName())) {
        const ApkSet set = ApkSet::read(info.absoluteFilePath(), reason);
        // Returns the empty plan without calling refuse(), so any reason comes from ApkSet::read.
        if (!set.valid())
            return InstallPlan();
        // When the set is flagged isPlainApk, control falls through and the chosen file itself
        // becomes the single part.
        if (!set.isPlainApk)
            return choose(set, traits, reason);
    }
    InstallPlan result;
    InstallPart part;
    part.source.path = info.absoluteFilePath();
    // The size is the file's size on disk at planning time.
    part.source.size = info.size();
    part.name = QStringLiteral("base.apk");
    result.parts.append(part);
    return result;
}
