/*
 * Builds the update offer window: a shared dialog frame with a version line, a read-only box for
 * the release notes and two buttons. It also turns market version codes into dotted names. The
 * setters only fill the widgets, and the getters read them back for callers and tests.
 */
#include "prefs/updatetipdlg.h"

#include "widgets/dialogchrome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

UpdateTipDlg::UpdateTipDlg(QWidget *parent)
    : Dialog(parent)
{
    QPushButton *close = nullptr;
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("UpdateTipDialog"), QStringLiteral("更新"),
                                           380, 280, &close);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 0, 24, 0);
    auto *question = new QLabel(QStringLiteral("存在新版本,是否升级？"), this);
    question->setObjectName(QStringLiteral("labelQuestion"));
    body->addWidget(question);

    auto *versionRow = new QHBoxLayout;
    auto *versionCaption = new QLabel(QStringLiteral("    版本："), this);
    versionCaption->setObjectName(QStringLiteral("labelVersionCaption"));
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("labelVersion"));
    // The version comes from the market.
    m_version->setTextFormat(Qt::PlainText);
    versionRow->addWidget(versionCaption);
    versionRow->addWidget(m_version, 1);
    body->addLayout(versionRow);

    auto *infoCaption = new QLabel(QStringLiteral("更新信息："), this);
    infoCaption->setObjectName(QStringLiteral("labelInfoCaption"));
    body->addWidget(infoCaption);
    m_info = new QTextEdit(this);
    m_info->setObjectName(QStringLiteral("textUpdateInfo"));
    // Read-only, so the notes can be scrolled and copied but not edited.
    m_info->setReadOnly(true);
    body->addWidget(m_info, 1);
    layout->addLayout(body, 1);

    addButtonsAndSetup(layout, QStringLiteral("升级"), QStringLiteral("取消"), close);
    setWindowFlag(Qt::WindowStaysOnTopHint);
}

// The numeric overload shows the number as it is, with no code-to-name conversion.
void UpdateTipDlg::setVersion(double version) { m_version->setText(QString::number(version)); }
QString versionNameForCode(const QString &version)
{
    bool number = false;
    const quint64 code = version.trimmed().toULongLong(&number);
    // Non-numbers and codes outside 1000..999999 pass through unchanged, so "1.2" or "999" show
    // exactly as sent.
    if (!number || code < 1000 || code > 999999)
        return version;
    // Code / 1000 gives the major, the hundreds digit the minor and the last two digits the patch:
    // 1010 becomes 1.0.10, and 12345 becomes 12.3.45.
    return QStringLiteral("%1.%2.%3").arg(code / 1000).arg(code / 100 % 10).arg(code % 100);
}

void UpdateTipDlg::setVersion(const QString &version) { m_version->setText(versionNameForCode(version)); }
// Set as plain text, so markup in the market's description shows literally.
void UpdateTipDlg::setUpdateInfo(const QString &text) { m_info->setPlainText(text); }
QString UpdateTipDlg::versionText() const { return m_version->text(); }
QString UpdateTipDlg::updateInfo() const { return m_info->toPlainText(); }
