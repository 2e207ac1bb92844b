#pragma once
// What became of a screenshot the hotkey asked for, in the corner of the
// screen for a few seconds: saved (with its path and "打开文件夹"), no phone,
// or no picture.
#include "widgets/tipdialog.h"

class QLabel;
class QPushButton;

class ScreenshotNotice : public TipDialog
{
    Q_OBJECT
public:
    explicit ScreenshotNotice(QWidget *parent = nullptr);

    int autoCloseDelay() const override { return 8000; }

    void showSaved(const QString &path);
    void showNoPhone();
    void showFailed();

    QString heading() const;
    QString text() const;
    QString path() const { return m_path; }
    QPushButton *openFolderButton() const { return m_openFolder; }

private:
    void showNotice(const QString &heading, const QString &text, bool folder);

    QString m_path;
    QLabel *m_heading = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_openFolder = nullptr;
};
