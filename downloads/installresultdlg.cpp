/*
 * Builds the shared notice once in the constructor inside the frame from setupDialogFrame:
 * heading, an icon with name and size beside it, the result label m_extra that subclasses fill,
 * and an open-folder row. setInstalledApp fills the app row and sets folder from the APK path;
 * openDir opens that folder and does nothing while it is empty.
 */
#include "downloads/installresultdlg.h"

#include "widgets/openfolder.h"
#include "app/paths.h"
#include "widgets/dialogchrome.h"
#include "widgets/folderopening.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QString apkFolder(const QString &apkPath)
{
    // Both separators are looked for: "C:\games\a.apk" cuts at the last backslash and gives
    // "C:\games", while a bare "a.apk" gives an empty folder.
    const int cut = qMax(apkPath.lastIndexOf(QLatin1Char('/')), apkPath.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : apkPath.left(cut);
}

InstallResultDlg::InstallResultDlg(const QString &objectName, const QString &title, const QString &heading,
                                   QWidget *parent)
    : TipDialog(parent)
{
    QPushButton *close = nullptr;
    QVBoxLayout *layout = setupDialogFrame(this, objectName, title, 300, 200, &close);

    auto *headingLabel = new QLabel(heading, this);
    headingLabel->setObjectName(QStringLiteral("labelHeading"));
    headingLabel->setContentsMargins(18, 0, 18, 0);
    layout->addWidget(headingLabel);

    auto *appRow = new QHBoxLayout;
    appRow->setContentsMargins(18, 0, 18, 0);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("labelIcon"));
    m_icon->setFixedSize(48, 48);
    m_icon->setScaledContents(true);
    // This picture stays when setInstalledApp gets an app whose icon image is null.
    m_icon->setPixmap(QPixmap(QStringLiteral(":/Resources/default_app_icon.png")));
    auto *texts = new QVBoxLayout;
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("labelName"));
    m_size = new QLabel(this);
    m_size->setObjectName(QStringLiteral("labelSize"));
    // The app's name and size come from the APK or the market.
    m_name->setTextFormat(Qt::PlainText);
    m_size->setTextFormat(Qt::PlainText);
    texts->addWidget(m_name);
    texts->addWidget(m_size);
    appRow->addWidget(m_icon);
    appRow->addLayout(texts, 1);
    layout->addLayout(appRow);

    m_extra = new QLabel(this);
    m_extra->setObjectName(QStringLiteral("labelExtra"));
    m_extra->setWordWrap(true);
    m_extra->setTextFormat(Qt::PlainText);
    m_extra->setContentsMargins(18, 0, 18, 0);
    layout->addWidget(m_extra, 1);

    m_openFolder = addOpenFolderRow(this, layout);

    closeButton = close;
    setupTip();
    connect(m_openFolder, &QPushButton::clicked, this, &InstallResultDlg::openDir);
}

void InstallResultDlg::setInstalledApp(App app)
{
    const QImage icon = app.iconPixmap();
    if (!icon.isNull())
        m_icon->setPixmap(QPixmap::fromImage(icon));
    m_name->setText(app.appName);
    m_size->setText(formatSize(app.size));
    folder = apkFolder(app.apkFile);
}

QString InstallResultDlg::appNameText() const { return m_name->text(); }
QString InstallResultDlg::sizeText() const { return m_size->text(); }

void InstallResultDlg::openDir()
{
    if (folder.isEmpty())
        return;
    // The folder opener gets the parent's top window, or null when there is no parent.
    openFolderOrShowPath(parentWidget() ? parentWidget()->window() : nullptr, folder);
}
