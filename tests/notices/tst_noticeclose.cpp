// A notice closes itself, and brings the main window up, only after it was
// shown, and always the full delay after its latest showing.
#include "support/testmain.h"

#include "widgets/tipdialog.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
class QuickTip : public TipDialog
{
public:
    explicit QuickTip(int delay) : m_delay(delay)
    {
        resize(300, 200);
        setupTip();
    }
    int autoCloseDelay() const override { return m_delay; }

private:
    int m_delay;
};
} // namespace

class TestNoticeClose : public QObject
{
    Q_OBJECT
private slots:
    void neverShownNeverCloses()
    {
        // Kept for the program's life, as the install queue keeps its notices:
        // a close now would raise a window started hidden in the tray.
        QuickTip tip(100);
        QSignalSpy finished(&tip, &QDialog::finished);
        // No close is due: none of its timers runs.
        const QList<QTimer *> timers = tip.findChildren<QTimer *>();
        QVERIFY(!timers.isEmpty());
        for (const QTimer *timer : timers)
            QVERIFY(!timer->isActive());
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
        QVERIFY(!tip.isVisible());
    }

    void firstShowingGetsTheWholeDelay()
    {
        constexpr int delay = 800;
        QuickTip tip(delay);
        QTest::qWait(500); // built a while before it is needed
        QSignalSpy finished(&tip, &QDialog::finished);
        QElapsedTimer shown;
        tip.show();
        shown.start();
        QVERIFY(finished.wait(10000));
        QVERIFY2(shown.elapsed() >= delay - 50, qPrintable(QString::number(shown.elapsed())));
    }

    void earlierTimerLeavesALaterShowingAlone_data()
    {
        QTest::addColumn<bool>("throughShowTip");
        QTest::newRow("showTip") << true;
        QTest::newRow("show") << false;
    }
    void earlierTimerLeavesALaterShowingAlone()
    {
        QFETCH(bool, throughShowTip);
        constexpr int delay = 800;
        QuickTip tip(delay);
        throughShowTip ? tip.showTip() : tip.show();
        QTest::qWait(500);
        tip.clickedCancel(); // closed by the user
        QVERIFY(!tip.isVisible());
        QSignalSpy finished(&tip, &QDialog::finished);
        QElapsedTimer shown;
        throughShowTip ? tip.showTip() : tip.show();
        shown.start();
        QVERIFY(finished.wait(10000));
        QVERIFY2(shown.elapsed() >= delay - 50, qPrintable(QString::number(shown.elapsed())));
    }
};

LUMBRA_TEST_MAIN(TestNoticeClose)
#include "tst_noticeclose.moc"
