/*
 * Declares the update progress window: downloadProgress is the slot fed with byte counts, and
 * percentText and progressBar read back what it shows.
 */
#pragma once
#include <QDialog>

class QLabel;
class QProgressBar;

// Progress of the program's own update download.
class UpdateDlg : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateDlg(QWidget *parent = nullptr);

    QString percentText() const;
    QProgressBar *progressBar() const { return m_bar; }

public slots:
    void downloadProgress(qint64 bytesRead, qint64 totalBytes);

private:
    QProgressBar *m_bar = nullptr;
    QLabel *m_percent = nullptr;
};
