/*
 * Turns the adb server's length-prefixed device-tracking stream into status reports for one
 * followed phone. feed appends bytes to m_buffer and cuts whole messages off its front. Each
 * payload goes through parseDeviceList into a copy of the PhoneList, PhoneList::chooseAfter picks
 * the phone to follow, and reportForTracked turns that phone's state into a report. m_lastReport
 * is shared by feed, follow and reportForTracked, so a report equal to the last one given is
 * dropped. follow switches phones between messages through the same report path.
 */
#include "device/trackingparser.h"

#include <QDebug>

namespace {

// Every message starts with exactly this many hex digits, so feed reads no length until at least
// four bytes are held.
constexpr int lengthDigits = 4;

bool isHexLength(const QByteArray &text)
{
    if (text.size() != lengthDigits)
        return false;
    for (char c : text) {
        // Both letter cases are accepted here, and toInt with base 16 reads either.
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

TrackingParser::TrackingParser(const QString &trackedSerial)
    : m_tracked(trackedSerial)
{
}

QList<TrackingReport> TrackingParser::feed(const QByteArray &bytes)
{
    m_buffer += bytes;
    QList<TrackingReport> reports;
    while (m_buffer.size() >= lengthDigits) {
        const QByteArray lengthText = m_buffer.left(lengthDigits);
        if (!isHexLength(lengthText)) {
            // The framing is lost: what is held cannot be split into messages any
            // more. It counts as an empty list, and reading starts afresh.
            qWarning() << "device tracking: length is no hexadecimal number:" << lengthText.toHex();
            // Buffer, followed serial and phone list are reset together, so the next message is
            // read as a run's first list with no serial asked for.
            m_buffer.clear();
            m_tracked.clear();
            m_phones = PhoneList();
            m_lastReport = TrackingReport{NO_DEVICE, QString()};
            // This report skips reportForTracked's repeat check: it is returned even when the last
            // report was NO_DEVICE already.
            reports << *m_lastReport;
            break;
        }
        // Four hex digits give 0 to 65535. For example, "001a" is 26, so the whole message needs
        // 30 held bytes.
        const int length = lengthText.toInt(nullptr, 16);
        // An incomplete message stays in m_buffer, and the next feed call carries on from its
        // length prefix.
        if (m_buffer.size() < lengthDigits + length)
            break;
        const QByteArray payload = m_buffer.mid(lengthDigits, length);
        // The consumed prefix and payload are removed, so the loop reads the next length from the
        // front.
        m_buffer.remove(0, lengthDigits + length);
        if (const auto report = reportForPayload(payload))
            reports << *report;
    }
    return reports;
}

std::optional<TrackingReport> TrackingParser::reportForPayload(const QByteArray &payload)
{
    const QList<TrackedDevice> devices = parseDeviceList(payload);
    // previous lets reportForTracked tell a switch to another phone from news about the same one.
    const QString previous = m_tracked;
    // Updating a copy lets chooseAfter compare the old list with the new one before m_phones is
    // replaced.
    PhoneList now = m_phones;
    now.update(devices);
    // In a run's first list the phone the owner named stays followed when
    // listed, as chooseDevice has it.
    const QString chosen = PhoneList::chooseAfter(m_phones.phones(), now.phones(), m_tracked);
    now.choose(chosen);
    m_phones = now;
    m_tracked = chosen;
    return reportForTracked(previous);
}

std::optional<TrackingReport> TrackingParser::follow(const QString &serial)
{
    // choose fails for a serial missing from the last list, and nothing changes then.
    if (serial == m_tracked || !m_phones.choose(serial))
        return std::nullopt;
    const QString previous = m_tracked;
    m_tracked = serial;
    return reportForTracked(previous);
}

std::optional<TrackingReport> TrackingParser::reportForTracked(const QString &previous)
{
    std::optional<TrackingReport> report;
    if (m_tracked.isEmpty()) {
        report = TrackingReport{NO_DEVICE, QString()};
    } else if (const auto status = statusOfState(m_phones.find(m_tracked).adbState)) {
        report = TrackingReport{*status, m_tracked};
    } else if (!previous.isEmpty() && m_tracked != previous) {
        // Turned to a phone that cannot be used yet (unauthorized, no
        // permissions): the one followed before is no longer what is shown.
        report = TrackingReport{DISCONNECTED, m_tracked};
    }
    // For example, two lists that both show the followed phone as "device" give the DEVICE report
    // only once.
    if (!report || report == m_lastReport)
        return std::nullopt;
    m_lastReport = report;
    return report;
}

QList<TrackedDevice> TrackingParser::parseDeviceList(const QByteArray &payload)
{
    QList<TrackedDevice> devices;
    for (const QByteArray &rawLine : payload.split('\n')) {
        QByteArray line = rawLine;
        if (line.endsWith('\r'))
            line.chop(1);
        const int tab = line.indexOf('\t');
        // tab <= 0 skips empty lines, lines without a tab and lines whose serial would be empty.
        // For example, "abc\tdevice\r" gives serial "abc" and state "device".
        if (tab <= 0)
            continue;
        // Only the state is trimmed; the serial is kept as written before the tab.
        devices << TrackedDevice{QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)).trimmed()};
    }
    return devices;
}

std::optional<TrackedDevice> TrackingParser::chooseDevice(const QList<TrackedDevice> &devices,
                                                          const QString &trackedSerial)
{
    if (devices.isEmpty())
        return std::nullopt;
    // An empty serial never matches a device, so it goes straight to the search for a usable one.
    if (!trackedSerial.isEmpty()) {
        for (const TrackedDevice &d : devices) {
            if (d.serial == trackedSerial)
                return d;
        }
    }
    for (const TrackedDevice &d : devices) {
        const auto status = statusOfState(d.state);
        if (status && (*status == DEVICE || *status == RECOVERY))
            return d;
    }
    // When no device is usable, the first listed one is taken even if it is offline or
    // unauthorized.
    return devices.first();
}

std::optional<PhoneStatus> TrackingParser::statusOfState(const QString &state)
{
    // The comparisons are exact and case-sensitive. An offline phone counts as NO_DEVICE rather
    // than giving no report.
    if (state == QLatin1String("device"))
        return DEVICE;
    if (state == QLatin1String("recovery"))
        return RECOVERY;
    if (state == QLatin1String("offline"))
        return NO_DEVICE;
    return std::nullopt;
}
