/*
 * Installs an InstallPlan on one phone over separate adb socket connections. install() checks
 * names, pushes expansion files under temporary names, and then calls installParts. That picks one
 * of three roads: one streamed "cmd package install", a streamed session of install-create,
 * install-write and install-commit, or, without cmd, pushed files fed to pm. Only after a
 * successful install do the temporaries take their final names; otherwise they are removed. Each
 * working socket polls stopRequested(), progress comes from advance(), and stopped() reports
 * Cancelled when m_cancelled is set and Failed otherwise.
 */
#include "device/packageinstaller.h"

#include "device/adbsocket.h"
#include "device/installsourcereader.h"

#include <QDateTime>
#include <QDebug>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>
#include <vector>

namespace {

// The phone's answers are a few lines; more is not an answer.
constexpr qint64 replyLimit = 64 * 1024;
// A step that only talks (create, abandon, rm, mv).
constexpr int stepTimeoutMs = 60 * 1000;
// The sync protocol carries at most this much per DATA message.
constexpr int syncChunk = 64 * 1024;
// Bytes read from the file and handed to the socket at a time: small enough
// that they are still in the processor's cache when the adb server reads
// them, large enough to cost few calls.
constexpr int batchBytes = 128 * 1024;
constexpr int signalIntervalMs = 100;
// Regular file, rw-r--r--.
constexpr int pushMode = 0100644;

// Builds an 8-byte sync frame header: a 4-byte id, then the value as a little-endian 32-bit word.
// For example, "DATA" with 65536 gives "DATA" 00 00 01 00.
QByteArray syncHeader(const char *id, quint32 value)
{
    QByteArray header(id, 4);
    quint32 le = qToLittleEndian(value);
    header.append(reinterpret_cast<const char *>(&le), 4);
    return header;
}

QString connectionProblem(const AdbSocket &socket)
{
    return QStringLiteral("connection to the phone lost: ") + socket.error();
}

} // namespace

PackageInstaller::PackageInstaller(const PhoneHandle &phone, const PhoneTraits &traits, QObject *parent)
    : QObject(parent)
    , m_phone(phone)
    , m_traits(traits)
{
}

PackageInstaller::~PackageInstaller() = default;

qint64 PackageInstaller::sessionId(const QString &reply)
{
    // MultilineOption lets the success line be anywhere in the reply. At most 18 digits always fit
    // in qint64; no match gives -1.
    static const QRegularExpression pattern(QStringLiteral("^Success: created install session \\[(\\d{1,18})\\]"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(reply);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool PackageInstaller::isSuccess(const QString &reply)
{
    // Lines are trimmed, so a trailing "\r" from shell output does not hide the word.
    for (const QString &raw : reply.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line == QLatin1String("Success") || line.startsWith(QLatin1String("Success:")))
            return true;
    }
    return false;
}

bool PackageInstaller::isSafeName(const QString &name)
{
    // The name must start with a letter, digit or underscore, followed by letters, digits, dots,
    // underscores and hyphens, up to 200 characters in all. Spaces, slashes and quotes are thus
    // refused. The pattern alone would still let ".." through, hence the second test.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]{0,199}$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

QString PackageInstaller::shellQuote(const QString &text)
{
    QString quoted = text;
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString PackageInstaller::optionText(bool toSd, bool reinstall)
{
    QString options;
    // Each option carries its own leading space, so it can follow "install" directly, as in
    // "install -s -r".
    if (toSd)
        options += QLatin1String(" -s");
    if (reinstall)
        options += QLatin1String(" -r");
    return options;
}

bool PackageInstaller::stopRequested()
{
    return m_cancelled || (m_stopCheck && m_stopCheck());
}

void PackageInstaller::advance(qint64 bytes)
{
    m_done += bytes;
    // The last byte is news at once: the phone's own check starts now.
    if (m_sinceSignal.elapsed() >= signalIntervalMs || m_done == m_total) {
        m_sinceSignal.restart();
        emit progress(m_done, m_total);
    }
}

void PackageInstaller::open(AdbSocket &socket)
{
    // The socket polls this during its waits, so a cancel or an outside stop breaks off blocking
    // reads and writes.
    socket.setStopCheck([this] { return stopRequested(); });
}

PackageInstaller::Result PackageInstaller::stopped(const QString &problem)
{
    Result result;
    result.status = m_cancelled ? Status::Cancelled : Status::Failed;
    result.problem = problem;
    return result;
}

bool PackageInstaller::stream(AdbSocket &socket, const InstallSource &source, bool sync, QString *problem)
{
    InstallSourceReader reader(source);
    if (!reader.open()) {
        *problem = QStringLiteral("cannot read the install file: ") + reader.error();
        return false;
    }
    // Several chunks (each a DATA message of its own on sync) go to the
    // socket in one write.
    const int chunkSize = sync ? syncChunk : batchBytes;
    const int frame = chunkSize + (sync ? 8 : 0);
    const int frames = qMax(1, batchBytes / chunkSize);
    std::vector<char> buffer(size_t(frame) * size_t(frames));
    qint64 sent = 0;
    bool atEnd = false;
    while (!atEnd) {
        qint64 filled = 0;
        qint64 payload = 0;
        for (int i = 0; i < frames; ++i) {
            char *at = buffer.data() + filled;
            // Data lands after the 8 bytes kept for the header, which is filled in once n is
            // known.
            const qint64 n = reader.read(at + (sync ? 8 : 0), chunkSize);
            if (n < 0) {
                *problem = QStringLiteral("cannot read the install file: ") + reader.error();
                return false;
            }
            if (n == 0) {
                atEnd = true;
                break;
            }
            // This is tested before anything is written, so the phone never gets more bytes than
            // the size it was told up front.
            if (sent + payload + n > source.size) {
                *problem = QStringLiteral("cannot read the install file: %1 is larger than the %2 bytes announced")
                               .arg(source.path)
                               .arg(source.size);
                return false;
            }
            if (sync) {
                const QByteArray header = syncHeader("DATA", quint32(n));
                std::copy(header.begin(), header.end(), at);
            }
            filled += n + (sync ? 8 : 0);
            payload += n;
        }
        // Nothing filled means the file ended exactly at a batch boundary.
        if (filled == 0)
            break;
        if (!socket.write(buffer.data(), filled)) {
            *problem = connectionProblem(socket);
            return false;
        }
        sent += payload;
        advance(payload);
    }
    // finish() verifies an archive entry's check sum. The count must also equal the announced
    // size, because the phone expects exactly that many bytes. The reader's own error is preferred
    // in the message.
    if (!reader.finish() || sent != source.size) {
        *problem = QStringLiteral("cannot read the install file: ")
                   + (reader.error().isEmpty()
                          ? QStringLiteral("%1 gave %2 of %3 bytes").arg(source.path).arg(sent).arg(source.size)
                          : reader.error());
        return false;
    }
    if (!socket.flush()) {
        *problem = connectionProblem(socket);
        return false;
    }
    return true;
}

bool PackageInstaller::run(const QByteArray &service, QString *reply, int timeoutMs, QString *problem)
{
    AdbSocket socket;
    open(socket);
    QByteArray bytes;
    bool truncated = false;
    qDebug().noquote() << "install:" << m_phone.serial << QString::fromUtf8(service);
    // The reply is read up to 64 KiB; a cut reply is only marked in the log.
    if (!socket.open(m_phone, service) || !socket.readToEnd(&bytes, replyLimit, timeoutMs, &truncated)) {
        *problem = connectionProblem(socket);
        return false;
    }
    *reply = QString::fromUtf8(bytes);
    qDebug().noquote() << "install answer:" << reply->trimmed() << (truncated ? "(cut)" : "");
    return true;
}

bool PackageInstaller::push(const InstallSource &source, const QString &remotePath, QString *problem)
{
    AdbSocket socket;
    open(socket);
    qDebug().noquote() << "install: push" << source.path << source.entryName << "to" << remotePath;
    // The SEND target is "path,mode" with the mode in decimal: 0100644 gives 33188.
    const QByteArray target = remotePath.toUtf8() + ',' + QByteArray::number(pushMode);
    if (!socket.open(m_phone, "sync:") || !socket.write(syncHeader("SEND", quint32(target.size())) + target)) {
        *problem = connectionProblem(socket);
        return false;
    }
    QString streamProblem;
    // DONE carries the current time in seconds as the file's time.
    const bool streamed = stream(socket, source, true, &streamProblem)
                          && socket.write(syncHeader("DONE", quint32(QDateTime::currentSecsSinceEpoch())))
                          && socket.flush();
    // After a stop, no status is waited for.
    if (socket.wasStopped()) {
        *problem = streamProblem.isEmpty() ? connectionProblem(socket) : streamProblem;
        return false;
    }
    // A phone that refuses midway says why before it closes the stream.
    QByteArray status;
    // After a failed stream, the wait is only 2 s, which is enough to catch a FAIL with its
    // reason.
    if (!socket.readExactly(8, &status, streamed ? stepTimeoutMs : 2000)) {
        *problem = !streamProblem.isEmpty() ? streamProblem : connectionProblem(socket);
        return false;
    }
    const quint32 length = qFromLittleEndian<quint32>(status.constData() + 4);
    if (status.startsWith("FAIL")) {
        QByteArray text;
        // The reason is read only when at most 4096 bytes long; otherwise the message stays empty.
        if (length <= 4096)
            socket.readExactly(length, &text, 2000);
        *problem = QStringLiteral("push failed: ") + QString::fromUtf8(text);
        qWarning().noquote() << "install: the phone refused the push of" << remotePath << ":" << text;
        return false;
    }
    if (!streamed || !status.startsWith("OKAY")) {
        *problem = !streamProblem.isEmpty() ? streamProblem
                                            : QStringLiteral("connection to the phone lost: unexpected sync answer");
        return false;
    }
    // QUIT ends the sync session; its outcome does not change the result.
    socket.write(syncHeader("QUIT", 0));
    socket.flush(2000);
    return true;
}

// This is best effort: the socket has no stop check, so it still runs after a cancel. It allows 5
// s to connect and 10 s to read.
void PackageInstaller::cleanUp(const QString &shellCommand)
{
    AdbSocket socket;
    QByteArray ignored;
    qDebug().noquote() << "install: clean up:" << shellCommand;
    if (socket.open(m_phone, "shell:" + shellCommand.toUtf8(), 5000))
        socket.readToEnd(&ignored, replyLimit, 10000);
}

PackageInstaller::Result PackageInstaller::install(const InstallPlan &plan, bool toSd, bool reinstall)
{
    // Per-install state is reset here. The tag is up to six hex digits, so temporary names differ
    // from one install to the next.
    m_cancelled = false;
    m_done = 0;
    m_total = plan.totalBytes();
    m_tag = QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16);
    m_sinceSignal.start();
    emit progress(0, m_total);

    Result bad;
    bad.problem = QStringLiteral("cannot read the install file: the install plan is not valid");
    // The package name enters only the expansion path, so it is checked only when expansion files
    // exist.
    if (plan.parts.isEmpty() || (!isSafeName(plan.packageName) && !plan.expansionFiles.isEmpty()))
        return bad;
    for (const InstallPart &part : plan.parts) {
        if (!isSafeName(part.name))
            return bad;
    }
    for (const ExpansionFile &file : plan.expansionFiles) {
        if (!isSafeName(file.name))
            return bad;
    }

    // Expansion files first, under names the game does not look for.
    const QString obbFolder = m_traits.externalStorage + QStringLiteral("/Android/obb/") + plan.packageName;
    QStringList pushed;
    QStringList finalNames;
    // Expansion files need the shared storage path to build their folder.
    if (!plan.expansionFiles.isEmpty() && m_traits.externalStorage.isEmpty())
        return bad;
    for (const ExpansionFile &file : plan.expansionFiles) {
        // For example, main.obb with tag 3fa9c becomes ".main.obb.3fa9c.part" in the obb folder.
        const QString temporary = QStringLiteral("%1/.%2.%3.part").arg(obbFolder, file.name, m_tag);
        // The path is listed before the push, so the partial file of a failing push is removed
        // too.
        pushed << temporary;
        finalNames << obbFolder + QLatin1Char('/') + file.name;
        QString problem;
        if (!push(file.source, temporary, &problem)) {
            QStringList quoted;
            for (const QString &path : std::as_const(pushed))
                quoted << shellQuote(path);
            cleanUp(QStringLiteral("rm -f ") + quoted.join(QLatin1Char(' ')));
            return stopped(problem);
        }
    }

    Result result = installParts(plan, toSd, reinstall);
    if (result.status == Status::Installed) {
        // mv says nothing when it succeeds.
        for (int i = 0; i < pushed.size(); ++i) {
            QString reply;
            QString problem;
            const QString command = QStringLiteral("mv %1 %2").arg(shellQuote(pushed.at(i)), shellQuote(finalNames.at(i)));
            // Any output from mv counts as failure, since a successful mv prints nothing.
            if (!run("shell:" + command.toUtf8(), &reply, stepTimeoutMs, &problem) || !reply.trimmed().isEmpty()) {
                qWarning().noquote() << "install: an expansion file could not take its name:" << reply << problem;
                result.status = Status::Failed;
                result.problem = QStringLiteral("expansion file not placed: ")
                                 + (problem.isEmpty() ? reply.trimmed() : problem);
                // Files already renamed stay in place; only the temporaries not yet renamed are
                // removed below, while the package stays installed and the result says Failed.
                pushed = pushed.mid(i);
                break;
            }
        }
        if (result.status == Status::Installed)
            pushed.clear();
    }
    // This is reached with temporaries left after a failed install or a failed rename; they are
    // removed.
    if (!pushed.isEmpty()) {
        QStringList quoted;
        for (const QString &path : std::as_const(pushed))
            quoted << shellQuote(path);
        cleanUp(QStringLiteral("rm -f ") + quoted.join(QLatin1Char(' ')));
    }
    return result;
}

PackageInstaller::Result PackageInstaller::installParts(const InstallPlan &plan, bool toSd, bool reinstall)
{
    const QString options = optionText(toSd, reinstall);
    // Phones without cmd get the files pushed first and installed through pm.
    if (!m_traits.hasCmd)
        return pushAndInstall(plan, options);
    if (plan.parts.size() == 1)
        return streamSingle(plan.parts.first(), options);
    return streamSession(plan, options);
}

PackageInstaller::Result PackageInstaller::streamSingle(const InstallPart &part, const QString &options)
{
    AdbSocket socket;
    open(socket);
    // -S tells cmd how many bytes to read from the stream that follows.
    const QByteArray service = QStringLiteral("exec:cmd package install%1 -S %2").arg(options).arg(part.source.size).toUtf8();
    qDebug().noquote() << "install:" << m_phone.serial << QString::fromUtf8(service);
    Result result;
    if (!socket.open(m_phone, service)) {
        result.problem = connectionProblem(socket);
        return stopRequested() ? stopped(result.problem) : result;
    }
    QString problem;
    const bool sent = stream(socket, part.source, false, &problem);
    // A stop during the stream returns without waiting for an answer.
    if (!sent && stopRequested())
        return stopped(problem);
    // A phone that refuses the options at once closes before taking the bytes:
    // its answer still says why.
    QByteArray answer;
    // After a full send, the phone checks the package before answering, so the longer timeout
    // applies; otherwise 2 s is allowed for an early refusal.
    socket.readToEnd(&answer, replyLimit, sent ? m_answerTimeoutMs : 2000);
    result.reply = QString::fromUtf8(answer);
    qDebug().noquote() << "install answer:" << result.reply.trimmed();
    if (stopRequested())
        return stopped(problem);
    // Installed needs both a success line and a full send. Any other text counts as Refused. With
    // no text at all, the problem falls back to the connection or stream problem.
    if (isSuccess(result.reply) && sent)
        result.status = Status::Installed;
    else if (!result.reply.trimmed().isEmpty())
        result.status = Status::Refused;
    else
        result.problem = sent ? connectionProblem(socket) : problem;
    return result;
}

PackageInstaller::Result PackageInstaller::streamSession(const InstallPlan &plan, const QString &options)
{
    Result result;
    QString reply;
    qint64 total = 0;
    for (const InstallPart &part : plan.parts)
        total += part.source.size;
    // The session is created with the total size of all its parts.
    if (!run(QStringLiteral("exec:cmd package install-create%1 -S %2").arg(options).arg(total).toUtf8(), &reply,
             stepTimeoutMs, &result.problem))
        return stopRequested() ? stopped(result.problem) : result;
    const qint64 session = sessionId(reply);
    if (session < 0) {
        result.status = Status::Refused;
        result.reply = reply;
        return result;
    }
    // abandon opens its own socket without a stop check, so it still reaches the phone after a
    // stop.
    const auto abandon = [&] {
        AdbSocket socket;
        QByteArray ignored;
        qDebug().noquote() << "install: abandon session" << session;
        if (socket.open(m_phone, QStringLiteral("exec:cmd package install-abandon %1").arg(session).toUtf8(), 5000))
            socket.readToEnd(&ignored, replyLimit, 10000);
    };
    for (const InstallPart &part : plan.parts) {
        AdbSocket socket;
        open(socket);
        const QByteArray service = QStringLiteral("exec:cmd package install-write -S %1 %2 %3 -")
                                       .arg(part.source.size)
                                       .arg(session)
                                       .arg(part.name)
                                       .toUtf8();
        qDebug().noquote() << "install:" << m_phone.serial << QString::fromUtf8(service);
        QString problem;
        QByteArray answer;
        const bool sent = socket.open(m_phone, service) && stream(socket, part.source, false, &problem);
        if (sent)
            socket.readToEnd(&answer, replyLimit, stepTimeoutMs);
        // A stop after a full send still abandons the session and reports the stop.
        if (!sent || stopRequested()) {
            if (problem.isEmpty())
                problem = connectionProblem(socket);
            abandon();
            if (stopRequested())
                return stopped(problem);
            result.problem = problem;
            return result;
        }
        reply = QString::fromUtf8(answer);
        qDebug().noquote() << "install answer:" << reply.trimmed();
        if (!isSuccess(reply)) {
            abandon();
            // An empty answer counts as Failed, and any text as Refused.
            result.status = reply.trimmed().isEmpty() ? Status::Failed : Status::Refused;
            result.reply = reply;
            result.problem = connectionProblem(socket);
            return result;
        }
    }
    return commit(QStringLiteral("exec:cmd package install-commit %1").arg(session).toUtf8(), abandon);
}

// Both session roads end alike: a commit that cannot be asked, or that the
// phone refuses, leaves no session behind (the phone ends a refused one
// itself; abandoning makes sure).
PackageInstaller::Result PackageInstaller::commit(const QByteArray &service, const std::function<void()> &abandon)
{
    Result result;
    QString reply;
    QString problem;
    // The commit uses the answer timeout, since the phone checks the whole package before it
    // replies.
    if (!run(service, &reply, m_answerTimeoutMs, &problem)) {
        abandon();
        if (stopRequested())
            return stopped(problem);
        result.problem = problem;
        return result;
    }
    result.reply = reply;
    if (isSuccess(reply)) {
        result.status = Status::Installed;
        return result;
    }
    abandon();
    result.status = Status::Refused;
    return result;
}

PackageInstaller::Result PackageInstaller::pushAndInstall(const InstallPlan &plan, const QString &options)
{
    QStringList paths;
    Result result;
    const auto removePushed = [&] {
        if (paths.isEmpty())
            return;
        QStringList quoted;
        for (const QString &path : std::as_const(paths))
            quoted << shellQuote(path);
        cleanUp(QStringLiteral("rm -f ") + quoted.join(QLatin1Char(' ')));
    };
    for (const InstallPart &part : plan.parts) {
        // Each part goes to a temporary path that holds the install's tag and the part name.
        const QString remote = QStringLiteral("/data/local/tmp/lumbra-%1-%2").arg(m_tag, part.name);
        // The path is listed before the push, so a partly pushed file is removed as well.
        paths << remote;
        QString problem;
        if (!push(part.source, remote, &problem)) {
            removePushed();
            if (stopRequested())
                return stopped(problem);
            result.problem = problem;
            return result;
        }
    }
    if (plan.parts.size() == 1) {
        QString reply;
        if (!run(QStringLiteral("shell:pm install%1 %2").arg(options, shellQuote(paths.first())).toUtf8(), &reply,
                 m_answerTimeoutMs, &result.problem)) {
            removePushed();
            return stopRequested() ? stopped(result.problem) : result;
        }
        // The pushed file is removed after pm has answered, whatever the answer.
        removePushed();
        result.reply = reply;
        result.status = isSuccess(reply) ? Status::Installed : Status::Refused;
        return result;
    }
    result = sessionFromPaths(plan, paths, options);
    removePushed();
    return result;
}

PackageInstaller::Result PackageInstaller::sessionFromPaths(const InstallPlan &plan, const QStringList &paths,
                                                            const QString &options)
{
    Result result;
    QString reply;
    qint64 total = 0;
    for (const InstallPart &part : plan.parts)
        total += part.source.size;
    if (!run(QStringLiteral("shell:pm install-create%1 -S %2").arg(options).arg(total).toUtf8(), &reply, stepTimeoutMs,
             &result.problem))
        return stopRequested() ? stopped(result.problem) : result;
    const qint64 session = sessionId(reply);
    if (session < 0) {
        result.status = Status::Refused;
        result.reply = reply;
        return result;
    }
    // Abandoning runs through a cleanUp shell command, so it runs even after a stop.
    const auto abandon = [&] { cleanUp(QStringLiteral("pm install-abandon %1").arg(session)); };
    for (int i = 0; i < plan.parts.size(); ++i) {
        const InstallPart &part = plan.parts.at(i);
        QString problem;
        // Here install-write reads the part from the pushed file rather than from the socket.
        const QString command = QStringLiteral("shell:pm install-write -S %1 %2 %3 %4")
                                    .arg(part.source.size)
                                    .arg(session)
                                    .arg(part.name, shellQuote(paths.at(i)));
        if (!run(command.toUtf8(), &reply, stepTimeoutMs, &problem) || !isSuccess(reply)) {
            abandon();
            if (stopRequested())
                return stopped(problem);
            // An empty problem means pm answered without success, which counts as Refused; a
            // connection problem counts as Failed.
            result.status = problem.isEmpty() ? Status::Refused : Status::Failed;
            result.reply = reply;
            result.problem = problem;
            return result;
        }
    }
    return commit(QStringLiteral("shell:pm install-commit %1").arg(session).toUtf8(), abandon);
}
