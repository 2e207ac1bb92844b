/*
 * A combo box of the listed phones plus a warning label, rebuilt whole by each setPhones call from
 * a PhoneList. Each entry carries the phone's serial as item data, and both chosenSerial and the
 * phoneChosen signal read it from there. The widget stays hidden unless the list has more than one
 * phone. The warning label shows only for a chosen phone that is not usable.
 */
#include "device/phonechooser.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>

PhoneChooser::PhoneChooser(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("phoneChooser"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("phoneChooserCombo"));
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_combo->setMinimumContentsLength(14);
    m_combo->setToolTip(QStringLiteral("选择要操作的手机"));
    m_warning = new QLabel(this);
    m_warning->setObjectName(QStringLiteral("phoneChooserWarning"));
    // The state words are ours, but the help quotes the phone: plain text.
    m_warning->setTextFormat(Qt::PlainText);
    m_warning->setStyleSheet(QStringLiteral("color:#C77C02;"));
    m_warning->hide();
    row->addWidget(m_combo);
    row->addWidget(m_warning);
    connect(m_combo, &QComboBox::activated, this, &PhoneChooser::activated);
    // Hidden until setPhones is given more than one phone.
    hide();
}

QString PhoneChooser::entryText(const ListedPhone &phone)
{
    return QStringLiteral("%1  %2").arg(PhoneList::title(phone), PhoneList::stateText(phone.usability));
}

void PhoneChooser::setPhones(const PhoneList &phones)
{
    // Blocks the combo's signals while it is emptied and refilled, so the rebuild emits none of
    // its change signals.
    const QSignalBlocker block(m_combo);
    m_combo->clear();
    const QIcon warningIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (const ListedPhone &phone : phones.phones()) {
        if (phone.isUsable())
            m_combo->addItem(entryText(phone), phone.handle.serial);
        else
            m_combo->addItem(warningIcon, entryText(phone), phone.handle.serial);
        const int index = m_combo->count() - 1;
        const QString help = PhoneList::helpText(phone);
        // The tool tip is the phone's help text, or its title when it has none.
        m_combo->setItemData(index, help.isEmpty() ? PhoneList::title(phone) : help, Qt::ToolTipRole);
    }
    // findData returns -1 when the chosen serial has no entry; that leaves the combo with no
    // current entry and chosenSerial() empty.
    m_combo->setCurrentIndex(m_combo->findData(phones.chosenSerial()));

    const ListedPhone chosen = phones.chosen();
    // An invalid handle means nothing is chosen, so no warning is shown either.
    if (chosen.handle.isValid() && !chosen.isUsable()) {
        m_warning->setText(PhoneList::helpTitle(chosen));
        m_warning->setToolTip(PhoneList::helpText(chosen));
        m_warning->show();
    } else {
        m_warning->clear();
        m_warning->setToolTip(QString());
        m_warning->hide();
    }
    // The entries' widths change with the models read: the strip around
    // makes room rather than cutting the serial off.
    m_combo->setMinimumWidth(m_combo->sizeHint().width());
    updateGeometry();
    // Visibility is decided last, after the content is in place: one phone or none hides the whole
    // chooser.
    setVisible(phones.count() > 1);
}

QString PhoneChooser::chosenSerial() const
{
    return m_combo->currentData().toString();
}

QStringList PhoneChooser::entryTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_combo->count(); ++i)
        texts << m_combo->itemText(i);
    return texts;
}

QString PhoneChooser::warningText() const
{
    return m_warning->isHidden() ? QString() : m_warning->text() + QLatin1Char('\n') + m_warning->toolTip();
}

void PhoneChooser::activated(int index)
{
    const QString serial = m_combo->itemData(index).toString();
    // Entries without a serial are ignored. activated also fires when the user re-picks the
    // current entry, so phoneChosen may repeat the current serial.
    if (!serial.isEmpty())
        emit phoneChosen(serial);
}
