/*
 * Fuzz targets that hand arbitrary bytes to the program's parsers and check what each promises:
 * that accepted input survives a write and reread unchanged, that a stream fed in pieces gives the
 * same result as fed whole, and that parsed values stay inside their declared bounds. Each target
 * takes one QByteArray and returns nothing; a broken property aborts through FUZZ_CHECK. all()
 * holds the table of names and functions, and byName() looks one up by exact name. pieces()
 * derives split points from one input byte, so a given input always splits the same way and a kept
 * crash replays.
 */
#include "fuzztargets.h"
#include "support/framebufferreference.h"

#include "app/json.h"
#include "apps/agentprotocol.h"
#include "apps/agentreply.h"
#include "apps/apkbadging.h"
#include "apps/app.h"
#include "apps/applisting.h"
#include "device/framebufferdecoder.h"
#include "device/phoneproperties.h"
#include "device/storageparser.h"
#include "device/trackingparser.h"
#include "platform/singleinstance.h"

#include <QBuffer>
#include <QDataStream>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <limits>

// A broken promise of a parser: say which and stop, so that libFuzzer keeps
// the input and the replay test fails.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

namespace FuzzTargets {

namespace {

// Splits on '\n' only, so a trailing newline gives a final empty line and an empty input gives one
// empty line, never an empty list.
QStringList linesOf(const QByteArray &input)
{
    return QString::fromUtf8(input).split(QLatin1Char('\n'));
}

// Split points derived from a seed byte, so one input also covers the reads a
// socket may hand over in pieces.
QList<QByteArray> pieces(const QByteArray &data, quint8 seed)
{
    QList<QByteArray> out;
    // The seed byte is spread by a multiplicative hash, then stepped as a linear congruential
    // generator; bits 16 and up, taken mod 17, give pieces of 1 to 17 bytes. Seed 0 starts at 1,
    // steps to 1103527590, whose bits from 16 give 16838, and 16838 % 17 = 8, so the first piece
    // is 9 bytes.
    quint32 state = seed * 2654435761u + 1;
    qsizetype at = 0;
    while (at < data.size()) {
        state = state * 1103515245u + 12345u;
        const qsizetype step = 1 + qsizetype((state >> 16) % 17);
        out.append(data.mid(at, step));
        at += step;
    }
    // Empty data gives an empty list, so a caller feeding the pieces feeds nothing at all.
    return out;
}

void json(const QByteArray &input)
{
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(input), ok);
    if (!ok || !value.isValid())
        return;
    const QByteArray text = Json::serialize(value);
    // Everything the reader accepts can be written (it refuses what cannot).
    FUZZ_CHECK(!text.isEmpty());
    bool again = false;
    const QVariant reread = Json::parse(QString::fromUtf8(text), again);
    FUZZ_CHECK(again);
    // The second serialisation is compared as text with the first, so the writer's output must be
    // a fixed point after one pass.
    FUZZ_CHECK(Json::serialize(reread) == text);
}

void tracking(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    // The first byte only seeds the split; the parser sees the rest.
    const QByteArray stream = input.mid(1);
    // Once a length is no hexadecimal number the framing is lost and what a
    // read held after it is dropped, so the split matters from there on: the
    // comparison covers the well-framed start only.
    qsizetype framed = 0;
    // Each frame is a four-character hexadecimal length and that many bytes; "0003abc0002xy"
    // advances framed to 7, then 13. A length running past the end leaves framed beyond the
    // stream, which left() clamps.
    while (stream.size() - framed >= 4) {
        bool hex = true;
        for (char c : stream.mid(framed, 4))
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!hex)
            break;
        framed += 4 + stream.mid(framed, 4).toInt(nullptr, 16);
    }
    const QByteArray wellFramed = stream.left(framed);
    TrackingParser garbled(QStringLiteral("emulator-5554"));
    // The parser fed the raw stream, bad framing included, is checked only for status range and
    // buffered size.
    for (const TrackingReport &r : garbled.feed(stream))
        FUZZ_CHECK(r.status >= UNKNOWN && r.status <= NO_DEVICE);
    FUZZ_CHECK(garbled.pendingBytes() <= stream.size());

    TrackingParser whole(QStringLiteral("emulator-5554"));
    const QList<TrackingReport> all = whole.feed(wellFramed);
    TrackingParser split(QStringLiteral("emulator-5554"));
    QList<TrackingReport> bySplit;
    for (const QByteArray &piece : pieces(wellFramed, quint8(input.at(0))))
        bySplit += split.feed(piece);
    // How the socket splits the stream changes nothing.
    FUZZ_CHECK(all == bySplit);
    FUZZ_CHECK(whole.pendingBytes() == split.pendingBytes());
    FUZZ_CHECK(whole.trackedSerial() == split.trackedSerial());
    FUZZ_CHECK(whole.pendingBytes() <= wellFramed.size());
    for (const TrackingReport &r : all)
        FUZZ_CHECK(r.status >= UNKNOWN && r.status <= NO_DEVICE);

    // The device list is read from the raw stream; a device must be chosen whenever the list is
    // non-empty, and it must be one of the list.
    const QList<TrackedDevice> devices = TrackingParser::parseDeviceList(stream);
    const auto chosen = TrackingParser::chooseDevice(devices, QStringLiteral("emulator-5554"));
    FUZZ_CHECK(chosen.has_value() == !devices.isEmpty());
    if (chosen)
        FUZZ_CHECK(devices.contains(*chosen));
}

void framebuffer(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    // The low bit of the first byte picks the legacy or the current header layout.
    const bool legacy = input.at(0) & 1;
    const QByteArray rest = input.mid(1);
    FramebufferFormat format;
    QString error;
    bool ok = false;
    int headerSize = 0;
    if (legacy) {
        ok = FramebufferHeader::parseLegacy(rest, &format, &error);
        headerSize = FramebufferHeader::legacySize;
    } else {
        ok = FramebufferHeader::parseCurrent(rest, &format, &error);
        // The current header's length comes from its first word, read only when four bytes exist;
        // otherwise headerSize stays 0.
        if (rest.size() >= 4)
            headerSize = FramebufferHeader::currentLength(FramebufferHeader::word(rest, 0));
    }
    if (!ok) {
        // Every rejection must come with a message.
        FUZZ_CHECK(!error.isEmpty());
        return;
    }
    FUZZ_CHECK(format.width >= 1 && format.width <= FramebufferHeader::maxSide);
    FUZZ_CHECK(format.height >= 1 && format.height <= FramebufferHeader::maxSide);
    FUZZ_CHECK(format.bytesPerPixel >= 1 && format.bytesPerPixel <= FramebufferHeader::maxBytesPerPixel);
    // The declared frame size must cover the pixels the format implies.
    FUZZ_CHECK(qint64(format.size) >= format.pixelBytes());
    const PixelLayout layout = FramebufferDecoder::classify(format);
    FUZZ_CHECK(layout == PixelLayout::Generic || layout == PixelLayout::Rgba8888
               || layout == PixelLayout::Bgra8888 || layout == PixelLayout::Rgb565);

    // The header's bounds keep a frame at 1 GiB; decoding that many pixels
    // per input would only slow the search, so big frames stop here.
    const qint64 pixels = qint64(format.width) * format.height;
    if (pixels > 65536)
        return;
    // Pixel data starts after the header; with fewer bytes the data is short or empty, and the
    // checks below still demand an image of the declared size.
    const QByteArray data = rest.mid(headerSize);
    const QImage image = FramebufferDecoder::decode(data, format);
    FUZZ_CHECK(!image.isNull());
    FUZZ_CHECK(image.width() == int(format.width) && image.height() == int(format.height));
    FUZZ_CHECK(!image.hasAlphaChannel());
    // The per-pixel comparison costs a reference decode, so it runs only up to 4096 pixels.
    if (pixels > 4096)
        return;
    // Every fast path gives the pixels of the plain per-channel rule.
    const QImage reference = lumbra::test::referenceDecode(data, format);
    FUZZ_CHECK(reference.size() == image.size());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            FUZZ_CHECK(image.pixel(x, y) == reference.pixel(x, y));
    }
}

// With used at the qint64 maximum and available 1 the true sum is one past the maximum, so total()
// must give the maximum itself.
void storageUsage(const StorageUsage &u)
{
    FUZZ_CHECK(u.used >= 0 && u.available >= 0);
    // The sum saturates; worked out in a wider type so that an overflow
    // cannot be assumed away by the compiler.
    const __int128 sum = __int128(u.used) + __int128(u.available);
    const __int128 max = std::numeric_limits<qint64>::max();
    FUZZ_CHECK(__int128(u.total()) == (sum > max ? max : sum));
}

void df(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const QStringList lines = StorageParser::usefulLines(text.split(QLatin1Char('\n')));
    for (const QString &line : lines) {
        // usefulLines may only hand back non-empty lines with no surrounding whitespace.
        FUZZ_CHECK(!line.isEmpty() && line == line.trimmed());
        const QString normalised = StorageParser::normalise(line);
        // Both size patterns are tried on every line, not only the one parse would pick, so each
        // matcher and toBytes meet all lines.
        for (int pattern = 0; pattern < 2; ++pattern) {
            QString used, available;
            if (StorageParser::matchSizes(normalised, pattern, &used, &available)) {
                StorageUsage usage;
                usage.used = StorageParser::toBytes(used);
                usage.available = StorageParser::toBytes(available);
                storageUsage(usage);
            }
        }
        // The result is unused; the call only runs the mount point code on every line.
        StorageParser::mountPoint(line);
    }
    const StorageReport report = StorageParser::parse(lines);
    storageUsage(report.system);
    storageUsage(report.card);
    if (!report.card.found)
        FUZZ_CHECK(report.cardFolder.isEmpty());

    // The agent's reading of the same output for the SD card folder.
    const QString sd = AgentProtocol::sdPathFromDf(text);
    // The agent either falls back to "/mnt/sdcard/" or gives an absolute path naming sdcard in any
    // case.
    FUZZ_CHECK(sd == QLatin1String("/mnt/sdcard/")
               || (sd.startsWith(QLatin1Char('/')) && sd.contains(QLatin1String("sdcard"), Qt::CaseInsensitive)));
}

void getprop(const QByteArray &input)
{
    for (const QString &line : linesOf(input)) {
        // The sentinel shows whether parseLine wrote a value; a line with no known key must leave
        // it untouched.
        QString value = QStringLiteral("unchanged");
        const PhoneProperties::Key key = PhoneProperties::parseLine(line, &value);
        FUZZ_CHECK(key >= 0 && key <= PhoneProperties::NoKey);
        if (key == PhoneProperties::NoKey) {
            FUZZ_CHECK(value == QLatin1String("unchanged"));
            continue;
        }
        // A recognised key must be the property the line starts with, and its value must come back
        // trimmed and with no brackets left.
        FUZZ_CHECK(line.trimmed().startsWith(PhoneProperties::propertyName(key)));
        FUZZ_CHECK(value == value.trimmed());
        FUZZ_CHECK(!value.contains(QLatin1Char('[')) && !value.contains(QLatin1Char(']')));
    }
}

void listing(const QByteArray &input)
{
    // The first line is the card folder the scan was given, the rest the listing.
    const QStringList lines = linesOf(input);
    // lines always has at least one entry, so value(0) is the first line, and even an empty folder
    // must give at least one source.
    const QList<ListingSource> sources = AppListing::sources(lines.value(0));
    FUZZ_CHECK(!sources.isEmpty());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // Stripping colour codes may only shorten a line.
        FUZZ_CHECK(AppListing::stripColourCodes(line).size() <= line.size());
        // Every listing line is tried against every source, since a line meant for one must still
        // parse safely under another.
        for (const ListingSource &source : sources) {
            App app;
            if (!AppListing::parseLine(line, source, app))
                continue;
            FUZZ_CHECK(!app.fileName.isEmpty());
            // The APK path must be the source's prefix plus at least one character.
            FUZZ_CHECK(app.apkFile.startsWith(source.prefix) && app.apkFile.size() > source.prefix.size());
            FUZZ_CHECK(app.location == source.location);
            if (source.nestedNames)
                FUZZ_CHECK(!app.fileName.contains(QLatin1Char('/')));
        }
    }
}

void badging(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const ApkBadging b = ApkBadging::parse(text);
    if (b.valid)
        FUZZ_CHECK(!b.packageName.isEmpty());
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        for (const char *key : {"name", "label", "versionName", "icon"}) {
            const QString v = ApkBadging::quotedValue(line, QLatin1String(key));
            // A value can only be found on a line that mentions its key.
            FUZZ_CHECK(v.isNull() || line.contains(QLatin1String(key)));
        }
    }
}

void agentReply(const QByteArray &input)
{
    if (input.size() < 4)
        return;
    // Byte 0 gives the kind (mod 3) and, by bit 2, whether the end is found by content; bytes 1
    // and 2 give the limit little-endian, 0 to 65535; byte 3 seeds the split. Bytes 05 10 00 07
    // give kind 2, no content check, limit 16, seed 7.
    const auto kind = AgentReply::Kind(quint8(input.at(0)) % 3);
    const bool byContent = !(quint8(input.at(0)) & 4);
    const qint64 limit = quint8(input.at(1)) | (qint64(quint8(input.at(2))) << 8);
    const QByteArray data = input.mid(4);

    AgentReply whole(kind, limit, byContent);
    whole.append(data);
    AgentReply split(kind, limit, byContent);
    for (const QByteArray &piece : pieces(data, quint8(input.at(3))))
        split.append(piece);

    for (const AgentReply *r : {&whole, &split}) {
        FUZZ_CHECK(r->data().size() <= limit);
        // room() is always the limit minus what is held.
        FUZZ_CHECK(r->room() == limit - r->data().size());
        // Completion can only be recognised when reading by content with a known kind.
        if (!byContent || kind == AgentReply::Unknown)
            FUZZ_CHECK(!r->isComplete());
    }
    // Only the reply fed in one append is checked for oversize and for holding exactly the first
    // limit bytes.
    FUZZ_CHECK(whole.isOversized() == (data.size() > limit));
    FUZZ_CHECK(whole.data() == data.left(limit));
    // Whether the end is recognised does not depend on how the bytes arrive;
    // a reader that stopped at the end holds what came up to it.
    FUZZ_CHECK(whole.isComplete() == split.isComplete());
    // A split reply may stop early at the end it recognised, so it holds a prefix of the whole; if
    // it never stopped, it holds the same bytes.
    FUZZ_CHECK(whole.data().startsWith(split.data()));
    if (!split.isComplete())
        FUZZ_CHECK(split.data() == whole.data());
}

void appList(const QByteArray &input)
{
    bool ok = false;
    const QVariant reply = Json::parse(QString::fromUtf8(input), ok);
    if (!ok)
        return;
    // Preset to -1 so the check shows appsFromList always sets the count.
    int count = -1;
    bool valid = true;
    const QList<AgentProtocol::ListedApp> apps =
        AgentProtocol::appsFromList(reply, QByteArrayLiteral("icon"), &count, &valid);
    FUZZ_CHECK(count >= 0 && apps.size() <= count);
    // An invalid reply must yield no apps and a count of zero.
    if (!valid)
        FUZZ_CHECK(apps.isEmpty() && count == 0);
    QSet<QString> seen;
    for (const AgentProtocol::ListedApp &listed : apps) {
        const App &app = listed.app;
        FUZZ_CHECK(!app.packageName.isEmpty());
        // The agent's own package is never listed, and no package appears twice.
        FUZZ_CHECK(app.packageName != QLatin1String(AgentProtocol::agentPackage));
        FUZZ_CHECK(!seen.contains(app.packageName));
        seen.insert(app.packageName);
        FUZZ_CHECK(!app.appName.isEmpty() && !app.size.isEmpty());
        FUZZ_CHECK(listed.versionCode >= 0);
    }
    // What goes to the market is readable JSON with one entry per app.
    const QByteArray body = AgentProtocol::lookupBody(apps);
    bool bodyOk = false;
    const QVariant back = Json::parse(QString::fromUtf8(body), bodyOk);
    // The lookup body must parse back to a list with one entry per app.
    FUZZ_CHECK(bodyOk && back.toList().size() == apps.size());

    // Results unused; these readers are run on every parsed reply only to reach their code.
    AgentProtocol::isAgentHandshake(reply);
    for (const AgentProtocol::KnownGame &g : AgentProtocol::knownGames(reply))
        FUZZ_CHECK(!g.slug.isEmpty() && !g.id.isEmpty());
    AgentProtocol::gameDetails(reply);
}

void portFile(const QByteArray &input)
{
    const quint16 port = AgentProtocol::portFromFile(input);
    // Zero is treated as a rejected file; any other port must be the whole trimmed input read as
    // an unsigned number.
    if (port == 0)
        return;
    bool ok = false;
    FUZZ_CHECK(input.trimmed().toUInt(&ok) == port && ok);
}

void singleInstance(const QByteArray &input)
{
    SingleInstance::Request request;
    QStringList files;
    QString serial;
    if (!SingleInstance::decode(input, request, files, serial))
        return;
    FUZZ_CHECK(request == SingleInstance::ShowWindow || request == SingleInstance::QuitForUninstall
               || request == SingleInstance::InstallFiles || request == SingleInstance::InstallFilesOnPhone
               || request == SingleInstance::InstallFilesOnAllPhones);
    // A serial is carried exactly when the request targets one phone.
    FUZZ_CHECK(serial.isEmpty() != (request == SingleInstance::InstallFilesOnPhone));
    const QByteArray encoded = SingleInstance::encode(request, files, serial);
    SingleInstance::Request again;
    QStringList againFiles;
    QString againSerial;
    FUZZ_CHECK(SingleInstance::decode(encoded, again, againFiles, againSerial));
    FUZZ_CHECK(again == request && againFiles == files && againSerial == serial);
    // Encoding what was decoded must give the same bytes again, so the encoding is stable after
    // one pass.
    FUZZ_CHECK(SingleInstance::encode(again, againFiles, againSerial) == encoded);
}

bool sameApp(const App &a, const App &b)
{
    // Field-by-field comparison used to check the stream round trip of an App.
    return a.appName == b.appName && a.size == b.size && a.version == b.version && a.apkFile == b.apkFile
           && a.fileName == b.fileName && a.iconName == b.iconName && a.packageName == b.packageName
           && a.location == b.location && a.icon == b.icon && a.pixmap == b.pixmap
           && a.newVersion == b.newVersion && a.date == b.date && a.downloadUrl == b.downloadUrl
           && a.fromApkFile == b.fromApkFile && a.bytes == b.bytes && a.versionCode == b.versionCode;
}

void appStream(const QByteArray &input)
{
    QDataStream in(input);
    App app;
    in >> app;
    // A read that fails or runs out of bytes leaves a bad status; only fully read apps go on.
    if (in.status() != QDataStream::Ok)
        return;
    QByteArray written;
    {
        // The writing stream lives in its own block, so it is gone before the bytes are read back.
        QDataStream out(&written, QIODevice::WriteOnly);
        out << app;
        FUZZ_CHECK(out.status() == QDataStream::Ok);
    }
    QDataStream back(written);
    App reread;
    back >> reread;
    // atEnd() requires the reread to consume exactly what was written, no more and no less.
    FUZZ_CHECK(back.status() == QDataStream::Ok && back.atEnd());
    FUZZ_CHECK(sameApp(app, reread));
}

} // namespace

const QList<Target> &all()
{
    // Built once on first call; the names are what LUMBRA_FUZZ_TARGET selects at build time.
    static const QList<Target> targets = {
        {"json", json},
        {"tracking", tracking},
        {"framebuffer", framebuffer},
        {"df", df},
        {"getprop", getprop},
        {"listing", listing},
        {"badging", badging},
        {"agentreply", agentReply},
        {"applist", appList},
        {"portfile", portFile},
        {"singleinstance", singleInstance},
        {"appstream", appStream},
    };
    return targets;
}

Function byName(const char *name)
{
    // Linear search by exact, case-sensitive name; the first match wins, and null comes back when
    // none matches.
    for (const Target &t : all()) {
        if (qstrcmp(t.name, name) == 0)
            return t.run;
    }
    return nullptr;
}

} // namespace FuzzTargets
