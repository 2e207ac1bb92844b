/*
 * Checks the application's Json reader and writer with data-driven Qt Test cases. Json::parse
 * takes text and a bool out-parameter and returns a QVariant; the tests fix which numeric type
 * each number becomes, which inputs fail with an invalid variant, and how deep nesting may go
 * relative to Json::maxDepth. Json::serialize turns variants into UTF-8 bytes with sorted keys and
 * spaced separators, and returns empty bytes when any part cannot be written. A round trip and a
 * comma-locale run check that the two sides agree.
 */
#include "app/json.h"
#include "support/testmain.h"

#include <QMetaType>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>

Q_DECLARE_METATYPE(QMetaType::Type)

class TestJson : public QObject
{
    Q_OBJECT
private slots:
    void parseScalars_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<int>("type");
        // A non-negative integer that fits 32 bits reads as UInt, not Int.
        QTest::newRow("uint") << "7" << QVariant(7u) << int(QMetaType::UInt);
        // 4294967296 is one past the largest 32-bit unsigned value, so the reader widens to
        // ULongLong.
        QTest::newRow("2^32 is uint64") << "4294967296" << QVariant(Q_UINT64_C(4294967296)) << int(QMetaType::ULongLong);
        QTest::newRow("negative int") << "-3" << QVariant(-3) << int(QMetaType::Int);
        // -2147483649 is one below the smallest 32-bit int, so the reader widens to LongLong.
        QTest::newRow("-2^31-1 is int64") << "-2147483649" << QVariant(Q_INT64_C(-2147483649)) << int(QMetaType::LongLong);
        QTest::newRow("double") << "2.5" << QVariant(2.5) << int(QMetaType::Double);
        // Without a decimal point an exponent form is not taken as a number; the serializer relies
        // on this by always writing a point.
        QTest::newRow("exponent without point stays text") << "1e5" << QVariant(QStringLiteral("1e5")) << int(QMetaType::QString);
        QTest::newRow("too big for any integer stays text") << "123456789012345678901234567890"
            << QVariant(QStringLiteral("123456789012345678901234567890")) << int(QMetaType::QString);
        // The reader takes the whole run of digits and signs as one token; "1-2" is no number, so
        // it is kept as text rather than split.
        QTest::newRow("run of number characters taken whole") << "1-2" << QVariant(QStringLiteral("1-2")) << int(QMetaType::QString);
        QTest::newRow("true") << " true" << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("false") << "false" << QVariant(false) << int(QMetaType::Bool);
        // The reader stops after "null" and ignores what follows, so ok stays true and the result
        // is an invalid variant.
        QTest::newRow("null then letters") << "nullx" << QVariant() << int(QMetaType::UnknownType);
        QTest::newRow("u escape") << "\"\\u00e9\"" << QVariant(QStringLiteral("\u00e9")) << int(QMetaType::QString);
        QTest::newRow("non-hex u escape reads 0") << "\"\\uzzzz\"" << QVariant(QString(QChar(0))) << int(QMetaType::QString);
        // The unknown escape \q is dropped, which is why the expected text ends at the tab.
        QTest::newRow("escapes") << "\"a\\\"b\\\\c\\/d\\n\\t\\q\"" << QVariant(QStringLiteral("a\"b\\c/d\n\t"))
            << int(QMetaType::QString);
        QTest::newRow("chinese") << "\"安卓游戏\"" << QVariant(QStringLiteral("安卓游戏")) << int(QMetaType::QString);
    }
    void parseScalars()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, expected);
        QFETCH(int, type);
        bool ok = false;
        const QVariant v = Json::parse(text, ok);
        QVERIFY(ok);
        // The type id is compared before the value, because QVariant equality alone could accept
        // Int 7 for UInt 7.
        QCOMPARE(v.metaType().id(), type);
        QCOMPARE(v, expected);
    }

    void parseContainers()
    {
        bool ok = false;
        // Stray commas before the first member and after the last are skipped, and spaces around
        // the colon are allowed.
        const QVariantMap map = Json::parse(QStringLiteral("{ , \"a\" : 1 , }"), ok).toMap();
        QVERIFY(ok);
        QCOMPARE(map.size(), 1);
        QCOMPARE(map.value(QStringLiteral("a")).metaType().id(), int(QMetaType::UInt));
        QCOMPARE(map.value(QStringLiteral("a")).toUInt(), 1u);

        // Text after a complete value is ignored, and ok stays true.
        const QVariantList list = Json::parse(QStringLiteral("   [1, 2.5, -3, \"x\"] trailing"), ok).toList();
        QVERIFY(ok);
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.at(0).metaType().id(), int(QMetaType::UInt));
        QCOMPARE(list.at(1).metaType().id(), int(QMetaType::Double));
        QCOMPARE(list.at(2).metaType().id(), int(QMetaType::Int));
        QCOMPARE(list.at(3), QVariant(QStringLiteral("x")));

        // For a repeated key the later value wins: "k" ends as the three-element list.
        const QVariantMap repeated = Json::parse(QStringLiteral("{\"k\":1,\"k\":[true,null,{}]}"), ok).toMap();
        QVERIFY(ok);
        QCOMPARE(repeated.value(QStringLiteral("k")).toList().size(), 3);
    }

    void nullAndEmptyText()
    {
        bool ok = false;
        // A null QString gives an invalid variant with ok true, while the empty but non-null
        // string below fails.
        QVERIFY(!Json::parse(QString(), ok).isValid());
        QVERIFY(ok);
        Json::parse(QStringLiteral(""), ok);
        QVERIFY(!ok);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("blank only") << "   ";
        QTest::newRow("tru") << "tru";
        QTest::newRow("unterminated string") << "\"abc";
        QTest::newRow("backslash at end") << "\"abc\\";
        QTest::newRow("short u escape") << "\"\\u12";
        QTest::newRow("unterminated object") << "{\"a\":1";
        QTest::newRow("unterminated array") << "[1,2";
        QTest::newRow("missing colon") << "{\"a\" 1}";
        QTest::newRow("bad member value") << "{\"a\":}";
        QTest::newRow("lone closer") << "]";
        QTest::newRow("word") << "hello";
        // A double that overflows fails rather than reading as infinity.
        QTest::newRow("double out of range") << "1.0e999999";
        QTest::newRow("malformed double") << "1.2.3";
        // One hundred thousand unclosed levels must fail through the depth limit rather than
        // recurse without bound.
        QTest::newRow("deep arrays") << QString(100000, QLatin1Char('['));
        QTest::newRow("deep objects") << QString(QStringLiteral("{\"a\":")).repeated(100000);
        // Balanced brackets still fail once they nest past Json::maxDepth, so the limit is on
        // depth, not on whether the text closes.
        QTest::newRow("deep but closed") << QString(Json::maxDepth + 5, QLatin1Char('[')) + QString(Json::maxDepth + 5, QLatin1Char(']'));
    }
    void failures()
    {
        QFETCH(QString, text);
        // ok starts true so the test sees parse set it to false.
        bool ok = true;
        const QVariant v = Json::parse(text, ok);
        QVERIFY(!ok);
        QVERIFY(!v.isValid());
    }

    void nestingWithinLimitParses()
    {
        bool ok = false;
        // Depth maxDepth - 1 parses while maxDepth + 5 fails; the exact value maxDepth itself is
        // not checked here.
        const int depth = Json::maxDepth - 1;
        Json::parse(QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']')), ok);
        QVERIFY(ok);
    }

    void hugeNumberRunStaysText()
    {
        bool ok = false;
        // Two hundred thousand digits fit no integer type, so the run comes back as the same text
        // with ok true.
        const QString digits(200000, QLatin1Char('9'));
        QCOMPARE(Json::parse(digits, ok), QVariant(digits));
        QVERIFY(ok);
    }

    void serialize_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("expected");
        QVariantMap map;
        map.insert(QStringLiteral("ok"), true);
        map.insert(QStringLiteral("n"), 2);
        map.insert(QStringLiteral("id"), QStringLiteral("abc"));
        // Keys come out sorted (id, n, ok), with "{ " and " }" around members and ", " between
        // them.
        QTest::newRow("map, keys sorted") << QVariant(map) << QByteArray("{ \"id\" : \"abc\", \"n\" : 2, \"ok\" : true }");
        QVariantHash hash;
        hash.insert(QStringLiteral("a"), QVariant());
        QTest::newRow("hash") << QVariant(hash) << QByteArray("{ \"a\" : null }");
        // An empty container still gets both inner spaces, hence two spaces between the braces.
        QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{  }");
        QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[  ]");
        QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("x"), false}) << QByteArray("[ 1, \"x\", false ]");
        QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << QByteArray("[ \"a\", \"b\" ]");
        // A whole double keeps ".0", so it reads back as Double; "3" would read back as UInt.
        QTest::newRow("double 3") << QVariant(3.0) << QByteArray("3.0");
        QTest::newRow("int 3") << QVariant(3) << QByteArray("3");
        // Doubles are written with 20 significant digits, so 0.1 shows its binary error:
        // 0.10000000000000000555.
        QTest::newRow("double 0.1") << QVariant(0.1) << QByteArray("0.10000000000000000555");
        QTest::newRow("double exponent") << QVariant(1e300) << QByteArray("1.0000000000000000525e+300");
        // The reader keeps "1e+22" as text: a double written without its point
        // would not read back as a number.
        QTest::newRow("double with exponent gets a point") << QVariant(1e22) << QByteArray("1.0e+22");
        // The largest uint64 is written exactly, not through a double.
        QTest::newRow("uint64") << QVariant(Q_UINT64_C(18446744073709551615)) << QByteArray("18446744073709551615");
        QTest::newRow("int64") << QVariant(Q_INT64_C(-9223372036854775807)) << QByteArray("-9223372036854775807");
        QTest::newRow("invalid") << QVariant() << QByteArray("null");
        // Slash and non-ASCII characters are written as they are, in UTF-8.
        QTest::newRow("slash and chinese unescaped") << QVariant(QStringLiteral("a/b 游戏"))
            << QStringLiteral("\"a/b 游戏\"").toUtf8();
        QTest::newRow("escapes") << QVariant(QStringLiteral("q\"b\\\b\f\n\r\t")) << QByteArray("\"q\\\"b\\\\\\b\\f\\n\\r\\t\"");
        QTest::newRow("byte array") << QVariant(QByteArray("raw")) << QByteArray("\"raw\"");
        // NaN cannot be written, and the whole result is empty bytes.
        QTest::newRow("not a number") << QVariant(std::nan("")) << QByteArray();
        // One infinity inside a list empties the whole output, not just that element.
        QTest::newRow("infinity inside a list") << QVariant(QVariantList{1, HUGE_VAL}) << QByteArray();
        // A QPoint has no JSON form, so the map it sits in gives empty bytes.
        QTest::newRow("unwritable member") << QVariant(QVariantMap{{QStringLiteral("p"), QVariant::fromValue(QPoint(1, 2))}})
            << QByteArray();
    }
    void serialize()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(Json::serialize(value), expected);
    }

    // The application object puts the C library into the user's locale; one
    // that writes decimals with a comma must not reach the JSON text.
    void doublesKeepThePointUnderACommaLocale()
    {
        QTemporaryDir locales;
        QVERIFY(locales.isValid());
        // Builds a German locale, which writes decimals with a comma, into the temporary
        // directory; LOCPATH below points the C library at it.
        const int built = QProcess::execute(QStringLiteral("localedef"),
                                            {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                             QStringLiteral("UTF-8"), locales.filePath(QStringLiteral("de_DE.UTF-8"))});
        if (built != 0)
            QSKIP("no comma locale can be built here");
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        // The old name is copied into a QByteArray because the pointer setlocale returns may be
        // overwritten by the next call.
        const QByteArray previous = std::setlocale(LC_NUMERIC, nullptr);
        QVERIFY(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
        const QByteArray written = Json::serialize(QVariantList{2.5, 0.1});
        // The locale is put back before the comparison, so a failing check does not leave later
        // tests under the comma locale.
        std::setlocale(LC_NUMERIC, previous.constData());
        qunsetenv("LOCPATH");
        QCOMPARE(written, QByteArray("[ 2.5, 0.10000000000000000555 ]"));
    }

    void roundTrip()
    {
        QVariantMap map;
        map.insert(QStringLiteral("name"), QStringLiteral("星辰 \"物语\"\n"));
        map.insert(QStringLiteral("list"), QVariantList{1u, -2, 2.5, true, QVariant()});
        bool ok = false;
        // Types survive the trip: 1u stays UInt, -2 Int, 2.5 Double, and the quote and newline in
        // the name are escaped and restored.
        QCOMPARE(Json::parse(QString::fromUtf8(Json::serialize(map)), ok), QVariant(map));
        QVERIFY(ok);
    }
};

LUMBRA_TEST_MAIN(TestJson)
#include "tst_json.moc"
