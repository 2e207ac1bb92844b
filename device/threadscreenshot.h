#pragma once
// One screenshot per run: asks the adb server for the attached phone, switches
// a connection to it and reads its framebuffer service.
#include "device/framebufferdecoder.h"
#include "device/phonehandle.h"
#include "device/trackingparser.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>

class QTcpSocket;

class ThreadScreenshot : public QThread
{
    Q_OBJECT
public:
    explicit ThreadScreenshot(QObject *parent = nullptr);
    // Asks a running read to stop and waits for it (each wait is short).
    ~ThreadScreenshot() override;

    // The longest the pixel data may take to arrive, all of it; a phone or
    // server that stalls or trickles cannot hold the thread longer.
    void setCollectLimit(int ms) { m_collectLimitMs = ms; }
    // The phone the next runs read; no other phone is ever read instead.
    void setPhone(const PhoneHandle &phone);

    // The raw frame, without decoding: the whole conversation with the
    // server. Blocking, for the thread that calls it (it needs no event loop).
    bool fetch(FramebufferFormat *format, QByteArray *pixels, QString *error);

    // The phone to read: a "device" (current header) or one in "recovery"
    // (legacy header). With a wanted serial only that phone, else the first
    // that can be read. Empty when none.
    static QString pickDevice(const QList<TrackedDevice> &devices, bool *legacy,
                              const QString &wanted = QString());
    // A host request: its length in four lower-case hex digits, then the text.
    static QByteArray hostRequest(const QByteArray &text);

signals:
    void gotScreenshot(QImage image, int width, int height);
    // A run that ended without a picture, and why (for the log and tests).
    void failed(QString reason);

protected:
    void run() override;

private:
    bool readExactly(QTcpSocket &socket, qint64 count, int timeoutMs, QByteArray *out);
    bool expectOkay(QTcpSocket &socket, const QByteArray &request, QString *error);
    QString findDevice(QTcpSocket &socket, bool *legacy, QString *error);
    bool readHeader(QTcpSocket &socket, bool legacy, FramebufferFormat *format, QString *error);
    bool collectPixels(QTcpSocket &socket, qint64 count, QByteArray *pixels, QString *error);

    std::atomic<int> m_collectLimitMs{20000};
    mutable QMutex m_phoneMutex;
    PhoneHandle m_phone;
};
