#pragma once
// The connected-phone area's chooser: shown only while the adb server lists
// more than one device, so that a single phone looks as it always did. Each
// device shows its model, serial and state; one that cannot be used carries
// what to do about it.
#include "device/phonelist.h"

#include <QWidget>

class QComboBox;
class QLabel;

class PhoneChooser : public QWidget
{
    Q_OBJECT
public:
    explicit PhoneChooser(QWidget *parent = nullptr);

    // Takes the list as it is now; the chosen entry follows the list's
    // choice. Emits nothing: only the user's own choice is news.
    void setPhones(const PhoneList &phones);

    // The serial of the entry shown as chosen.
    QString chosenSerial() const;
    // What each entry reads, in order (tests, accessibility).
    QStringList entryTexts() const;
    // The help shown beside an unusable chosen phone (its few words, then
    // the whole text it carries as tool tip); empty otherwise.
    QString warningText() const;
    QComboBox *comboBox() const { return m_combo; }

    // One entry's text: "model（serial）  state".
    static QString entryText(const ListedPhone &phone);

signals:
    // The user picked another phone.
    void phoneChosen(const QString &serial);

private:
    void activated(int index);

    QComboBox *m_combo = nullptr;
    QLabel *m_warning = nullptr;
};
