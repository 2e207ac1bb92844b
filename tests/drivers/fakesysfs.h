/*
 * Builds a throwaway USB device tree under a QTemporaryDir, which deletes the whole tree when the
 * object is destroyed. The constructor creates the devices folder, and each addDevice call adds
 * one device folder plus one folder per interface, in list order. Every attribute is written as
 * its own text file ending in a newline, with numbers written as zero-padded lowercase hex. A
 * devnum counter is shared by all calls, so devnum records the order in which devices were added.
 * removeDevice deletes a device together with its interfaces, and addComputerParts and addPhone
 * are ready-made addDevice calls.
 */
#pragma once
// A sysfs tree of USB devices made by a test in a temporary folder, in the
// layout of /sys/bus/usb/devices: one folder per device ("1-2") with its
// attribute files, one per interface ("1-2:1.0") beside it.
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// Interface codes are written as two hex digits each; an empty name means no "interface" file is
// written at all.
struct FakeInterface
{
    int cls;
    int sub;
    int proto;
    QString name;
};

class FakeSysfs
{
public:
    // mkpath also creates the missing parents, so the devices folder exists even before any device
    // is added.
    FakeSysfs() { QDir().mkpath(devicesFolder()); }
    QString root() const { return m_dir.path(); }
    QString devicesFolder() const { return m_dir.path() + QStringLiteral("/bus/usb/devices"); }

    void addDevice(const QString &name, int vid, int pid, int rev, int deviceClass, const QString &manufacturer,
                   const QString &product, const QList<FakeInterface> &interfaces)
    {
        const QString folder = devicesFolder() + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        // Numbers become four lowercase hex digits: hex(0x12d1) gives "12d1", and hex(0x0002)
        // gives "0002".
        write(folder, QStringLiteral("idVendor"), hex(vid));
        write(folder, QStringLiteral("idProduct"), hex(pid));
        write(folder, QStringLiteral("bcdDevice"), hex(rev));
        write(folder, QStringLiteral("bDeviceClass"), hex(deviceClass, 2));
        // Pre-increment: the first device added gets "1" and the second "2"; a number is never
        // handed out again, even after removeDevice.
        write(folder, QStringLiteral("devnum"), QString::number(++m_devnum));
        // An empty string leaves the file out rather than writing an empty file, so a reader can
        // tell "no string" from "empty string".
        if (!manufacturer.isEmpty())
            write(folder, QStringLiteral("manufacturer"), manufacturer);
        if (!product.isEmpty())
            write(folder, QStringLiteral("product"), product);
        for (int n = 0; n < interfaces.size(); ++n) {
            // Interfaces are always under configuration 1: device "1-2" with n = 0 gives
            // "1-2:1.0", and n = 1 gives "1-2:1.1".
            const QString inner = folder + QStringLiteral(":1.%1").arg(n);
            QDir().mkpath(inner);
            write(inner, QStringLiteral("bInterfaceClass"), hex(interfaces[n].cls, 2));
            write(inner, QStringLiteral("bInterfaceSubClass"), hex(interfaces[n].sub, 2));
            write(inner, QStringLiteral("bInterfaceProtocol"), hex(interfaces[n].proto, 2));
            if (!interfaces[n].name.isEmpty())
                write(inner, QStringLiteral("interface"), interfaces[n].name);
        }
    }
    void removeDevice(const QString &name)
    {
        QDir dir(devicesFolder());
        // The match is either the exact name or the name followed by ':'. Removing "1-1" therefore
        // takes "1-1" and "1-1:1.0", but not "1-1.4" or "1-1.4:1.0".
        for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (entry == name || entry.startsWith(name + QLatin1Char(':')))
                QDir(dir.filePath(entry)).removeRecursively();
    }

    // What a PC with nothing but its own USB parts shows.
    void addComputerParts()
    {
        // Four devices, numbered 1 to 4 in this order; "1-1.4" sits behind hub "1-1" and has two
        // interfaces.
        addDevice(QStringLiteral("usb1"), 0x1d6b, 0x0002, 0x0601, 0x09, QStringLiteral("Linux 6.1.0 xhci-hcd"),
                  QStringLiteral("xHCI Host Controller"), {{0x09, 0x00, 0x00, QString()}});
        addDevice(QStringLiteral("1-1"), 0x05e3, 0x0610, 0x9226, 0x09, QStringLiteral("GenesysLogic"),
                  QStringLiteral("USB2.1 Hub"), {{0x09, 0x00, 0x01, QString()}});
        addDevice(QStringLiteral("1-1.4"), 0x046d, 0xc31c, 0x6400, 0x00, QStringLiteral("Logitech"),
                  QStringLiteral("USB Keyboard"), {{0x03, 0x01, 0x01, QString()}, {0x03, 0x00, 0x00, QString()}});
        addDevice(QStringLiteral("1-3"), 0x0781, 0x5567, 0x0100, 0x00, QStringLiteral("SanDisk"),
                  QStringLiteral("Cruzer Blade"), {{0x08, 0x06, 0x50, QString()}});
    }
    // A phone: with USB debugging on it adds the ADB interface to its MTP one.
    void addPhone(const QString &name, int vid, int pid, bool usbDebugging, const QString &manufacturer,
                  const QString &product)
    {
        // The MTP interface is always listed first, so it becomes ":1.0"; the debugging one, when
        // added, becomes ":1.1".
        QList<FakeInterface> interfaces{{0x06, 0x01, 0x01, QStringLiteral("MTP")}};
        if (usbDebugging)
            interfaces << FakeInterface{0xff, 0x42, 0x01, QStringLiteral("ADB Interface")};
        addDevice(name, vid, pid, 0x0440, 0x00, manufacturer, product, interfaces);
    }

private:
    static QString hex(int value, int width = 4)
    {
        // rightJustified pads but does not cut, so a value wider than width stays whole:
        // hex(0x12345) gives "12345".
        return QString::number(value, 16).rightJustified(width, QLatin1Char('0'));
    }
    static void write(const QString &folder, const QString &name, const QString &text)
    {
        // WriteOnly truncates an existing file; if the file cannot be opened, the attribute is
        // silently left out.
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8() + '\n');
    }

    QTemporaryDir m_dir;
    int m_devnum = 0;
};
