// Replays every stored fuzz input (the seed corpus and each input that once
// made a parser fail) through the same target functions the fuzzer drives.
#include "fuzztargets.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
}

class TestFuzzCorpus : public QObject
{
    Q_OBJECT
private slots:
    void everyTargetHasSeeds_data();
    void everyTargetHasSeeds();
    void replay_data();
    void replay();
};

static QString corpusRoot()
{
    return QStringLiteral(LUMBRA_SOURCE_DIR "/tests/fuzz/corpus");
}

void TestFuzzCorpus::everyTargetHasSeeds_data()
{
    QTest::addColumn<QString>("target");
    for (const FuzzTargets::Target &t : FuzzTargets::all())
        QTest::newRow(t.name) << QString::fromLatin1(t.name);
}

void TestFuzzCorpus::everyTargetHasSeeds()
{
    QFETCH(QString, target);
    QVERIFY2(!QDir(corpusRoot() + QLatin1Char('/') + target).entryList(QDir::Files).isEmpty(),
             qPrintable(target));
}

void TestFuzzCorpus::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    for (const FuzzTargets::Target &t : FuzzTargets::all()) {
        const QString name = QString::fromLatin1(t.name);
        const QDir dir(corpusRoot() + QLatin1Char('/') + name);
        for (const QString &file : dir.entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(name + QLatin1Char('/') + file)) << name << dir.filePath(file);
    }
}

void TestFuzzCorpus::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    FuzzTargets::Function run = FuzzTargets::byName(qPrintable(target));
    QVERIFY(run);
    // A broken promise aborts the process with the check's text on stderr;
    // the parsers' own log lines are of no interest here.
    QtMessageHandler previous = qInstallMessageHandler(quiet);
    run(input);
    qInstallMessageHandler(previous);
}

LUMBRA_TEST_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
