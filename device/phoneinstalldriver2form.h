#pragma once
#include "widgets/windowdragger.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QProgressIndicator;

// Second step of the driver wizard: the driver is being downloaded and installed.
class PhoneInstallDriver2Form : public QDialog
{
    Q_OBJECT
public:
    explicit PhoneInstallDriver2Form(QWidget *parent = nullptr);

    QString percentText() const;

    // "%1%" with 100 * read / total truncated, less one (a finished download
    // reads 99%); an empty text when the total is unknown.
    static QString percentFor(qint64 bytesRead, qint64 totalBytes);

signals:
    void cancelForm2();

public slots:
    void downloadProgress(qint64 bytesRead, qint64 totalBytes);
    void finished();
    void cancel();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QLabel *m_percent = nullptr;
    QProgressIndicator *m_spinner = nullptr;
    WindowDragger m_drag;
};
