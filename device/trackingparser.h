#pragma once
// Reads the adb server's device-tracking stream ("host:track-devices"): each
// message is four hexadecimal digits giving the payload length, then the
// payload, one "<serial>\t<state>\n" line per device. Pure: the tracking
// thread feeds it whatever the socket gave, in any split.
#include "device/phonestatus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct TrackedDevice
{
    QString serial;
    QString state;
    bool operator==(const TrackedDevice &o) const { return serial == o.serial && state == o.state; }
};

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
    // complete, in order. Bytes of an unfinished message are kept.
    QList<TrackingReport> feed(const QByteArray &bytes);
    // The phone being followed (empty when none).
    QString trackedSerial() const { return m_tracked; }
    // Bytes held back for an unfinished message.
    int pendingBytes() const { return int(m_buffer.size()); }

    // One payload's device lines; lines without a tab are skipped.
    static QList<TrackedDevice> parseDeviceList(const QByteArray &payload);
    // The device to follow: the tracked one while listed, else the first
    // usable one (device or recovery), else the first listed.
    static std::optional<TrackedDevice> chooseDevice(const QList<TrackedDevice> &devices,
                                                     const QString &trackedSerial);
    // "device" -> DEVICE, "recovery" -> RECOVERY, "offline" -> NO_DEVICE;
    // other states (unauthorized, no permissions, ...) give no report.
    static std::optional<PhoneStatus> statusOfState(const QString &state);

private:
    std::optional<TrackingReport> reportForPayload(const QByteArray &payload);

    QByteArray m_buffer;
    QString m_tracked;
};

Q_DECLARE_METATYPE(TrackingReport)
