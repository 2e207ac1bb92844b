#pragma once
// The field in which the user records the screenshot hotkey: a key stroke with
// its modifiers becomes a combination text such as "Ctrl+Shift+V".
#include <QWidget>

class QLineEdit;

class QSingleShortcut : public QWidget
{
    Q_OBJECT
public:
    // Creates the line edit inside host (laid out to fill it) showing text.
    QSingleShortcut(QWidget *host, const QString &text);

    QLineEdit *lineEdit() const { return m_edit; }
    QString current() const { return m_current; }

signals:
    void signalNewShortcut(QString shortcut);
    void updateKey(QString shortcut);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keyPressed(QKeyEvent *event);
    void keyReleased(QKeyEvent *event);
    void showTip(const QString &text);

    QLineEdit *m_edit = nullptr;
    QString m_current;
    QString m_pending;
};
