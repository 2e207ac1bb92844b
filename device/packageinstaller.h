#pragma once
#include "device/installplan.h"
#include "device/phonehandle.h"
#include "device/phonetraits.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class AdbSocket;

// Installs one InstallPlan on one phone, streaming the bytes itself through
// the adb server and counting them. Phones with "cmd package" take the APKs
// on their standard input (one APK: "install -S", several: an install session);
// older phones get the APKs pushed to a temporary file first. Expansion files
// are pushed under a temporary name and take their own name only once the
// install has succeeded, so a failure leaves neither a half file nor a game
// without its data. Blocking: run install() on a worker thread.
class PackageInstaller : public QObject
{
    Q_OBJECT
public:
    PackageInstaller(const PhoneHandle &phone, const PhoneTraits &traits, QObject *parent = nullptr);
    ~PackageInstaller() override;

    enum class Status {
        Installed,
        // The phone answered with a refusal: reply holds its words.
        Refused,
        // Ours or the connection's: problem says what, for the log and the row.
        Failed,
        Cancelled,
    };
    struct Result
    {
        Status status = Status::Failed;
        // The phone's answer that decided ("Success", "Failure [...]", ...).
        QString reply;
        // Why it failed when the phone did not say (English, with stable
        // words that the row turns into a sentence of its own).
        QString problem;
    };

    Result install(const InstallPlan &plan, bool toSd, bool reinstall);

    // From any thread: the running install stops within a tenth of a second,
    // its session is abandoned and its temporary files removed.
    void cancel() { m_cancelled = true; }
    // Asked between waits; true stops the install as a cancel does (the phone
    // went, the worker is told to end).
    void setStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    // The longest the phone may take to answer an install or commit (it may
    // ask its user first).
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    // The session number in "Success: created install session [N]", -1 when none.
    static qint64 sessionId(const QString &reply);
    // Whether the reply holds a line that is "Success" or starts with "Success:".
    static bool isSuccess(const QString &reply);
    // A name the phone gets as one word: letters, digits, "._-", not starting
    // with "." or "-".
    static bool isSafeName(const QString &name);
    // Text for the phone's shell as one word.
    static QString shellQuote(const QString &text);
    // The options of an install command: "-s" (memory card) and "-r" (replace).
    static QString optionText(bool toSd, bool reinstall);

signals:
    // Bytes handed to the phone so far of all the plan's files; at most a
    // few times a second (at least four while bytes flow), and at once when
    // the last byte has gone (done == total).
    void progress(qint64 done, qint64 total);

private:
    bool stopRequested();
    void advance(qint64 bytes);
    void open(AdbSocket &socket);
    // Sends the source's bytes into an open stream, as DATA messages of the
    // sync protocol when sync is true; false with *problem set.
    bool stream(AdbSocket &socket, const InstallSource &source, bool sync, QString *problem);
    // One service whose answer is read whole ("exec:...", "shell:...").
    bool run(const QByteArray &service, QString *reply, int timeoutMs, QString *problem);
    // Pushes the source to remotePath with the sync protocol; *phoneText gets
    // the phone's refusal, if any.
    bool push(const InstallSource &source, const QString &remotePath, QString *problem);
    // Best effort, also after a cancel: a short conversation of its own.
    void cleanUp(const QString &shellCommand);

    Result installParts(const InstallPlan &plan, bool toSd, bool reinstall);
    Result streamSingle(const InstallPart &part, const QString &options);
    Result streamSession(const InstallPlan &plan, const QString &options);
    Result pushAndInstall(const InstallPlan &plan, const QString &options);
    Result sessionFromPaths(const InstallPlan &plan, const QStringList &paths, const QString &options);
    Result commit(const QByteArray &service, const std::function<void()> &abandon);
    Result stopped(const QString &problem);

    PhoneHandle m_phone;
    PhoneTraits m_traits;
    std::atomic<bool> m_cancelled{false};
    std::function<bool()> m_stopCheck;
    int m_answerTimeoutMs = 10 * 60 * 1000;
    qint64 m_done = 0;
    qint64 m_total = 0;
    QElapsedTimer m_sinceSignal;
    QString m_tag;
};
