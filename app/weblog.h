#pragma once
// Error reports to the market web service. Any thread queues a report; one
// idle-priority thread sends them, at most one every 200 ms, and sends what is
// still queued when the process ends. The caller never waits for the network.
#include <QMutex>
#include <QQueue>
#include <QString>
#include <QThread>
#include <atomic>

struct ErrorReport
{
    QString phone_model;
    QString os_ver;
    QString stacktrace;
};

class WebLog : public QThread
{
    Q_OBJECT
public:
    // Created and started on first use; drained and stopped at process exit.
    static WebLog &instance();
    ~WebLog() override;

    void enqueue(const ErrorReport &report);
    // Sets the stop flag, waits for the queue to drain and the thread to end.
    void stop();

    // The JSON body of one report (keys in order os_ver, phone_model, stacktrace).
    static QByteArray body(const ErrorReport &report);

protected:
    void run() override;

private:
    WebLog();
    bool takeFirst(ErrorReport &report);
    void post(class QNetworkAccessManager &manager, const class QNetworkRequest &request,
              const ErrorReport &report);

    QQueue<ErrorReport> m_queue;
    QMutex m_mutex;
    std::atomic<bool> m_stop{true};
};

void reportError(const QString &text);
void reportError(const QString &model, const QString &os, const QString &text);
void setPhoneModel(const QString &model);
bool isPhoneModelChanged();
// The PC's system name in the short style the service expects ("debian12_x64").
QString osName();
