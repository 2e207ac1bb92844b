/*
 * Small tip dialog reporting a screenshot's outcome: saved, no phone, or failed. Each show method
 * sets m_path and fills both labels through showNotice(). Only the saved case shows the
 * open-folder button, which opens the folder of m_path and then dismisses the notice.
 */
#include "device/screenshotnotice.h"

#include "app/paths.h"
#include "widgets/dialogchrome.h"
#include "widgets/folderopening.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ScreenshotNotice::ScreenshotNotice(QWidget *parent)
    : TipDialog(parent)
{
    QPushButton *close = nullptr;
    QVBoxLayout *layout = setupDialogFrame(this, QStringLiteral("ScreenshotNotice"), QStringLiteral("截图"), 320, 170,
                                           &close);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("labelHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setContentsMargins(18, 0, 18, 0);
    m_heading->setStyleSheet(QStringLiteral("font-weight:bold;"));
    layout->addWidget(m_heading);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("labelText"));
    // Paths are outside text; they are also there to be copied.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setContentsMargins(18, 0, 18, 0);
    layout->addWidget(m_text, 1);

    m_openFolder = addOpenFolderRow(this, layout);

    // The frame's close button goes to the base class's closeButton before setupTip() runs.
    closeButton = close;
    // The hotkey works while the window is away; the notice must not bring it up.
    setRaisesMainWindow(false);
    setupTip();
    connect(m_openFolder, &QPushButton::clicked, this, [this] {
        // Opens the folder holding the saved file, over the parent's window when there is a
        // parent; clickedCancel() then closes the notice.
        openFolderOrShowPath(parentWidget() ? parentWidget()->window() : nullptr, QFileInfo(m_path).absolutePath());
        clickedCancel();
    });
}

void ScreenshotNotice::showSaved(const QString &path)
{
    m_path = path;
    // The label shows the path in native form, while m_path keeps it as given for the folder
    // button.
    showNotice(QStringLiteral("截图已保存"), nativePath(path), true);
}

void ScreenshotNotice::showNoPhone()
{
    // Cleared so the hidden folder button holds no old path.
    m_path.clear();
    showNotice(QStringLiteral("手机未连接"), QStringLiteral("请用USB连接手机并打开USB调试后再截图。"), false);
}

void ScreenshotNotice::showFailed()
{
    m_path.clear();
    showNotice(QStringLiteral("截图失败"), QStringLiteral("手机没有及时发来画面，请检查连接后再试。"), false);
}

void ScreenshotNotice::showNotice(const QString &heading, const QString &text, bool folder)
{
    m_heading->setText(heading);
    m_text->setText(text);
    m_openFolder->setVisible(folder);
    showTip();
}

QString ScreenshotNotice::heading() const { return m_heading->text(); }
QString ScreenshotNotice::text() const { return m_text->text(); }
