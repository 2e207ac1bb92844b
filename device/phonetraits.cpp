/*
 * Works out the PhoneTraits of one phone from two adb answers: the server's feature list for its
 * serial, and a shell run that prints every property and the EXTERNAL_STORAGE variable. read()
 * does the blocking I/O and hands both texts to parse(). parse() keeps the property lines it
 * recognises in a hash and derives each field with fallbacks, so missing properties give empty or
 * zero fields rather than failures.
 */
#include "device/phonetraits.h"

#include "device/adbsocket.h"
#include "device/phonehandle.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>

namespace {

// Caps how much getprop output is read (256 KiB) and how long the read may take (15 s).
constexpr qint64 answerLimit = 256 * 1024;
constexpr int answerTimeoutMs = 15000;

} // namespace

PhoneTraits PhoneTraits::parse(const QString &properties, const QString &features)
{
    // Matches "[name]: [value]"; the greedy (.*) runs to the last bracket, so a value may itself
    // contain brackets.
    static const QRegularExpression line(QStringLiteral("^\\[([^\\]]+)\\]: \\[(.*)\\]\\s*$"));
    QHash<QString, QString> props;
    QString storage;
    for (const QString &raw : properties.split(QLatin1Char('\n'))) {
        const QString text = raw.trimmed();
        if (text.startsWith(QLatin1String("EXTERNAL_STORAGE="))) {
            storage = text.mid(int(qstrlen("EXTERNAL_STORAGE="))).trimmed();
            continue;
        }
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            props.insert(match.captured(1), match.captured(2).trimmed());
    }
    PhoneTraits traits;
    // Splits on commas, trims, and drops empty and repeated items while keeping order: "arm64-v8a,
    // armeabi-v7a,,arm64-v8a" gives arm64-v8a and armeabi-v7a.
    const auto list = [](const QString &text) {
        QStringList items;
        for (const QString &item : text.split(QLatin1Char(','))) {
            if (!item.trimmed().isEmpty() && !items.contains(item.trimmed()))
                items << item.trimmed();
        }
        return items;
    };
    traits.abis = list(props.value(QStringLiteral("ro.product.cpu.abilist")));
    if (traits.abis.isEmpty())
        traits.abis = list(props.value(QStringLiteral("ro.product.cpu.abi")) + QLatin1Char(',')
                           + props.value(QStringLiteral("ro.product.cpu.abi2")));
    traits.density = props.value(QStringLiteral("ro.sf.lcd_density")).toInt();
    if (traits.density <= 0)
        traits.density = props.value(QStringLiteral("qemu.sf.lcd_density")).toInt();
    // toInt() gives 0 for text that is not a number, and negatives are clamped to 0 as well.
    traits.density = qMax(0, traits.density);
    QString locale = props.value(QStringLiteral("persist.sys.locale"));
    if (locale.isEmpty()) {
        // Older phones keep language and country apart.
        const QString language = props.value(QStringLiteral("persist.sys.language"));
        const QString country = props.value(QStringLiteral("persist.sys.country"));
        if (!language.isEmpty())
            locale = country.isEmpty() ? language : language + QLatin1Char('-') + country;
    }
    if (locale.isEmpty())
        locale = props.value(QStringLiteral("ro.product.locale"));
    if (!locale.isEmpty())
        traits.locales << locale.replace(QLatin1Char('_'), QLatin1Char('-'));
    traits.sdk = qMax(0, props.value(QStringLiteral("ro.build.version.sdk")).toInt());
    traits.hasCmd = list(features).contains(QStringLiteral("cmd"));
    // "/storage/emulated/0/" loses its slash, while a lone "/" is kept. A value not starting with
    // '/', such as an empty one, falls back below.
    while (storage.size() > 1 && storage.endsWith(QLatin1Char('/')))
        storage.chop(1);
    // The variable is set on every phone; one that hides it still has this alias.
    traits.externalStorage = storage.startsWith(QLatin1Char('/')) ? storage : QStringLiteral("/sdcard");
    return traits;
}

PhoneTraits PhoneTraits::read(const PhoneHandle &phone, QString *error)
{
    const QString unreadable = QStringLiteral("无法读取手机信息，请检查手机的USB连接后重试。");
    QByteArray features;
    QString problem;
    // The feature list comes from the server before any shell is opened; if it fails, nothing else
    // is tried.
    if (!AdbSocket::hostQuery("host-serial:" + phone.serial.toUtf8() + ":features", &features, &problem)) {
        qWarning().noquote() << "phone traits: no feature list for" << phone.serial << problem;
        if (error)
            *error = unreadable;
        return {};
    }
    AdbSocket socket;
    QByteArray properties;
    bool truncated = false;
    if (!socket.open(phone, "shell:getprop; echo EXTERNAL_STORAGE=$EXTERNAL_STORAGE")
        || !socket.readToEnd(&properties, answerLimit, answerTimeoutMs, &truncated)) {
        // The log keeps adb's own reason, while the user sees only the general text; error may be
        // null.
        qWarning().noquote() << "phone traits: getprop failed on" << phone.serial << socket.error();
        if (error)
            *error = unreadable;
        return {};
    }
    const PhoneTraits traits = parse(QString::fromUtf8(properties), QString::fromUtf8(features));
    qDebug().noquote() << "phone traits:" << phone.serial << "abis" << traits.abis.join(QLatin1Char(','))
                       << "density" << traits.density << "locales" << traits.locales.join(QLatin1Char(','))
                       << "sdk" << traits.sdk << "cmd" << traits.hasCmd << "storage" << traits.externalStorage;
    return traits;
}
