/*
 * Turns a snapshot of the USB bus and the adb server's device list into one PhoneAccessProblem,
 * and words the help for it. decide checks the adb list first, where a usable phone ends the
 * search. It then checks the bus: the device with an ADB interface stands for the phone the server
 * lists, and UsbDeviceMatch::scan finds a phone without one. phoneName, title and text only read
 * the fields that decide filled in.
 */
#include "device/phoneaccessproblem.h"

#include "device/usbdevicematch.h"

namespace {
// Four-digit lower-case hex with leading zeros: 0x2a gives "002a". Longer values are not cut, so
// 0x12345 gives "12345".
QString hex4(int value) { return QString::number(value, 16).rightJustified(4, QLatin1Char('0')); }

void describe(PhoneAccessProblem *problem, const UsbDeviceInfo &device)
{
    problem->vendorId = hex4(device.vendorId);
    problem->productId = hex4(device.productId);
    problem->product = device.product;
    problem->manufacturer = device.manufacturer;
}
} // namespace

PhoneAccessProblem PhoneAccessProblem::decide(const QList<UsbDeviceInfo> &usbDevices,
                                              const QList<TrackedDevice> &adbDevices)
{
    PhoneAccessProblem problem;
    // Any usable entry wins, whatever its position or the other entries, and leaves kind None with
    // phoneOnBus false.
    for (const TrackedDevice &d : adbDevices) {
        if (d.state == QLatin1String("device") || d.state == QLatin1String("recovery"))
            return problem;
    }
    const TrackedDevice *listed = nullptr;
    // A no-permissions entry always wins: it ends the loop and replaces an unauthorized entry seen
    // before it. An unauthorized entry is taken only while nothing is listed. For the list
    // unauthorized, no permissions (...), the result is NoPermissions with the second entry's
    // state.
    for (const TrackedDevice &d : adbDevices) {
        if (d.state.startsWith(QLatin1String("no permissions"))) {
            listed = &d;
            problem.kind = NoPermissions;
            break;
        }
        if (d.state == QLatin1String("unauthorized") && !listed) {
            listed = &d;
            problem.kind = Unauthorized;
        }
    }
    // The adb server names a phone by serial, the bus by ids: the phone with
    // the ADB interface is the one the server means.
    const UsbDeviceInfo *withAdb = nullptr;
    for (const UsbDeviceInfo &device : usbDevices) {
        if (UsbDeviceMatch::hasAdbInterface(device)) {
            withAdb = &device;
            break;
        }
    }
    // found stays -1 unless scan reports an index into usbDevices.
    int found = -1;
    UsbDeviceMatch::scan(usbDevices, &found);
    problem.phoneOnBus = withAdb || found >= 0;
    // A listed phone keeps its kind even without an ADB-interface device on the bus; then the ids
    // stay empty and the help uses the generic name.
    if (listed) {
        problem.adbState = listed->state;
        if (withAdb)
            describe(&problem, *withAdb);
        return problem;
    }
    // Checked before found: a phone with an ADB interface must not be taken for one with USB
    // debugging off.
    if (withAdb)
        return problem; // the server has not seen it yet; nothing the user can do
    // Only a phone that is on the bus without an ADB interface and unseen by the server gets
    // UsbDebuggingOff.
    if (found >= 0) {
        problem.kind = UsbDebuggingOff;
        describe(&problem, usbDevices.at(found));
    }
    return problem;
}

QString PhoneAccessProblem::phoneName() const
{
    QString name = product.trimmed();
    const QString maker = manufacturer.trimmed();
    // The maker is prefixed only when the product does not already contain it, ignoring case.
    // Product "M1" with maker "ABC" gives "ABC M1"; product "abc M1" stays as it is; an empty
    // product gives just "ABC".
    if (!maker.isEmpty() && !name.contains(maker, Qt::CaseInsensitive))
        name = name.isEmpty() ? maker : maker + QLatin1Char(' ') + name;
    // Outside text: keep it to one short line.
    name = name.simplified().left(60);
    // The fallback covers a phone that gave neither string, or only whitespace.
    return name.isEmpty() ? QStringLiteral("您的手机") : name;
}

QString PhoneAccessProblem::title() const
{
    switch (kind) {
    case UsbDebuggingOff: return QStringLiteral("手机的USB调试模式没有打开");
    case NoPermissions: return QStringLiteral("没有访问手机的权限");
    case Unauthorized: return QStringLiteral("请在手机上允许USB调试");
    case None: break;
    }
    return QString();
}

QString PhoneAccessProblem::text() const
{
    const QString name = phoneName();
    switch (kind) {
    case UsbDebuggingOff:
        return QStringLiteral("已检测到%1连接到电脑，但手机的USB调试模式没有打开。\n"
                              "请在手机的“设置”→“开发者选项”中打开“USB调试”，打开后会自动连接。")
            .arg(name);
    case NoPermissions:
        return QStringLiteral("已检测到%1，但当前用户没有访问它的权限，手机助手无法连接。\n"
                              "点击“设置访问权限”，输入系统密码后会为这部手机添加权限并重新连接；"
                              "也可以在终端中执行下面的命令。")
            .arg(name);
    case Unauthorized:
        return QStringLiteral("已检测到%1，但手机还没有允许这台电脑进行USB调试。\n"
                              "请查看手机屏幕，在“允许USB调试吗？”的提示中点击“允许”，允许后会自动连接。")
            .arg(name);
    case None: break;
    }
    return QString();
}
