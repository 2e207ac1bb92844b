#pragma once
// Reads the adb server's device-tracking stream ("host:track-devices"): each
// message is four hexadecimal digits giving the payload length, then the
// payload, one "<serial>\t<state>\n" line per device. Pure: the tracking
// thread feeds it whatever the socket gave, in any split.
#include "device/phonelist.h"
#include "device/phonestatus.h"
#include "device/trackeddevice.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct TrackingReport
{
    PhoneStatus status = UNKNOWN;
    QString serial;
    bool operator==(const TrackingReport &o) const { return status == o.status && serial == o.serial; }
};

class TrackingParser
{
public:
    explicit TrackingParser(const QString &trackedSerial = QString());

    // Takes the bytes read and returns the reports of every message they
    // complete, in order. Bytes of an unfinished message are kept. A list
    // that leaves the followed phone as it was (another phone came or went)
    // gives no report.
    QList<TrackingReport> feed(const QByteArray &bytes);
    // The phone being followed (empty when none).
    QString trackedSerial() const { return m_tracked; }
    // Every device of the last complete list, the followed one chosen.
    const PhoneList &phones() const { return m_phones; }
    // Follows another listed phone from now on: the report for it as it is
    // listed, or nothing when it is not listed or already followed.
    std::optional<TrackingReport> follow(const QString &serial);
    // Bytes held back for an unfinished message.
    int pendingBytes() const { return int(m_buffer.size()); }

    // One payload's device lines; lines without a tab are skipped.
    static QList<TrackedDevice> parseDeviceList(const QByteArray &payload);
    // The device to follow in a first list: the tracked one while listed,
    // else the first usable one (device or recovery), else the first listed.
    // Later lists follow PhoneList::chooseAfter.
    static std::optional<TrackedDevice> chooseDevice(const QList<TrackedDevice> &devices,
                                                     const QString &trackedSerial);
    // "device" -> DEVICE, "recovery" -> RECOVERY, "offline" -> NO_DEVICE;
    // other states (unauthorized, no permissions, ...) give no report.
    static std::optional<PhoneStatus> statusOfState(const QString &state);

private:
    std::optional<TrackingReport> reportForPayload(const QByteArray &payload);
    // The report for the followed phone as listed now; nothing when it
    // repeats the last one.
    std::optional<TrackingReport> reportForTracked(const QString &previous);

    QByteArray m_buffer;
    QString m_tracked;
    PhoneList m_phones;
    std::optional<TrackingReport> m_lastReport;
};

Q_DECLARE_METATYPE(TrackingReport)
