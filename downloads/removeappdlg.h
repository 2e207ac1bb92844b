#pragma once
#include "widgets/dialog.h"

class QCheckBox;

// Confirms deleting download tasks; optionally their files go to the trash too.
class RemoveAppDlg : public Dialog
{
    Q_OBJECT
public:
    explicit RemoveAppDlg(QWidget *parent = nullptr);

    bool removeFile = false;
    QCheckBox *removeFileBox() const { return m_box; }

public slots:
    void changeRemoveFile();

private:
    QCheckBox *m_box = nullptr;
};
