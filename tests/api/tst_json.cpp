/*
 * Checks the json helpers, which read values out of a parsed document by key, and the parsers for
 * whole documents. The bulk is a table: decode_data() names a helper, a document and the expected
 * text, and decode() looks the helper up in helpers(), runs it on the key "v" and compares.
 * Results are turned into text, through the show() overloads where a value can be missing, so that
 * one table serves different types. The remaining tests cover whole documents, the wording of an
 * error, lists of records, and the writing of times.
 */
#include "core/json.h"

#include <QTest>
#include <QTimeZone>

#include <functional>
#include <map>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

QString show(const std::optional<QString> &v)
{
    return v ? *v : u"<none>"_s;
}
QString show(std::optional<qint64> v)
{
    return v ? QString::number(*v) : u"<none>"_s;
}
QString show(const QDateTime &t)
{
    // A time without a zone is shown as it was written and marked local. Converting it to UTC
    // would make the expected text depend on the time zone of the machine running the test.
    if (t.timeSpec() == Qt::LocalTime)
        return u"local "_s + t.toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
    return t.toUTC().toString(Qt::ISODateWithMs);
}
QString show(const std::optional<QDateTime> &t)
{
    return t ? show(*t) : u"<none>"_s;
}

// Each helper applied to the key "v" of a document, its result written as text.
const std::map<QString, std::function<QString(const QJsonObject &)>> &helpers()
{
    // Built on the first call and then reused. The helper name in a row must be a key here, as
    // decode() uses at(), which throws on an unknown one.
    static const std::map<QString, std::function<QString(const QJsonObject &)>> table{
        {u"text"_s, [](const QJsonObject &o) { return json::text(o, u"v"); }},
        {u"optText"_s, [](const QJsonObject &o) { return show(json::optText(o, u"v")); }},
        {u"integer"_s, [](const QJsonObject &o) { return QString::number(json::integer(o, u"v")); }},
        {u"optInteger"_s, [](const QJsonObject &o) { return show(json::optInteger(o, u"v")); }},
        {u"truncated"_s, [](const QJsonObject &o) { return QString::number(json::truncated(o, u"v")); }},
        {u"number"_s, [](const QJsonObject &o) { return QString::number(json::number(o, u"v")); }},
        {u"count"_s, [](const QJsonObject &o) { return QString::number(json::count(o, u"v")); }},
        {u"boolean"_s, [](const QJsonObject &o) { return json::boolean(o, u"v") ? u"true"_s : u"false"_s; }},
        {u"optBoolean"_s,
         [](const QJsonObject &o) {
             const auto b = json::optBoolean(o, u"v");
             // Keeps three outcomes apart: true, false and no value.
             return b ? (*b ? u"true"_s : u"false"_s) : u"<none>"_s;
         }},
        {u"optTime"_s, [](const QJsonObject &o) { return show(json::optTime(o, u"v")); }},
        {u"requiredTime"_s, [](const QJsonObject &o) { return show(json::requiredTime(o, u"v")); }},
        {u"objectList"_s, [](const QJsonObject &o) { return QString::number(json::objectList(o, u"v").size()); }},
        {u"textList"_s, [](const QJsonObject &o) { return json::textList(o, u"v").join(u'|'); }},
        {u"optObject"_s,
         [](const QJsonObject &o) {
             const auto obj = json::optObject(o, u"v");
             return obj ? QString::number(obj->size()) + u" keys"_s : u"<none>"_s;
         }},
    };
    return table;
}

} // namespace

class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QString>("helper");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("fails");

        // Rows that should fail give {} as the expected text, which decode() does not look at for
        // them. The document is passed on as undecoded bytes, the form that parseObject takes.
        auto row = [](const char *name, const char *helper, const char *doc, const QString &expected,
                      bool fails = false) {
            QTest::newRow(name) << QString::fromLatin1(helper) << QByteArray(doc) << expected << fails;
        };
        // required and optional texts
        row("text value", "text", R"({"v":"abc"})", u"abc"_s);
        row("text non-ascii", "text", R"({"v":"Café 日本"})", u"Café 日本"_s);
        row("text absent", "text", "{}", u""_s);
        row("text null", "text", R"({"v":null})", u""_s);
        row("text given a number", "text", R"({"v":5})", {}, true);
        row("text given a boolean", "text", R"({"v":true})", {}, true);
        row("text given a list", "text", R"({"v":["a"]})", {}, true);
        row("optText absent", "optText", "{}", u"<none>"_s);
        row("optText null", "optText", R"({"v":null})", u"<none>"_s);
        row("optText empty", "optText", R"({"v":""})", u""_s);
        row("optText number", "optText", R"({"v":1})", {}, true);
        // integers
        row("integer", "integer", R"({"v":12})", u"12"_s);
        row("integer negative", "integer", R"({"v":-3})", u"-3"_s);
        // This is 2^53 + 1, which a double cannot hold; a detour through one would give
        // 9007199254740992.
        row("integer beyond 2^53", "integer", R"({"v":9007199254740993})", u"9007199254740993"_s);
        row("integer absent", "integer", "{}", u"0"_s);
        row("integer null", "integer", R"({"v":null})", u"0"_s);
        row("integer with fraction", "integer", R"({"v":12.5})", {}, true);
        row("integer as text", "integer", R"({"v":"12"})", {}, true);
        row("optInteger absent", "optInteger", "{}", u"<none>"_s);
        row("optInteger zero", "optInteger", R"({"v":0})", u"0"_s);
        // Where integer refuses a fraction, truncated cuts it off toward zero, so -12.9 gives -12
        // and not -13.
        row("truncated fraction", "truncated", R"({"v":12.9})", u"12"_s);
        row("truncated negative", "truncated", R"({"v":-12.9})", u"-12"_s);
        row("truncated absent", "truncated", "{}", u"0"_s);
        row("truncated text", "truncated", R"({"v":"1"})", {}, true);
        row("number", "number", R"({"v":1.5})", u"1.5"_s);
        row("number text", "number", R"({"v":"1.5"})", {}, true);
        // counts, number or numeric text
        row("count text", "count", R"({"v":"1234"})", u"1234"_s);
        // Unlike integer, count does not fail on unfit input but gives 0. Text must be plain
        // digits with an optional minus, so "12.0", " 12" and "1e3" give 0, and the number 12.5
        // gives 0 too, not 12.
        row("count number", "count", R"({"v":1234})", u"1234"_s);
        row("count fraction", "count", R"({"v":12.5})", u"0"_s);
        row("count fraction text", "count", R"({"v":"12.0"})", u"0"_s);
        row("count empty text", "count", R"({"v":""})", u"0"_s);
        row("count spaces", "count", R"({"v":" 12"})", u"0"_s);
        row("count exponent text", "count", R"({"v":"1e3"})", u"0"_s);
        row("count negative text", "count", R"({"v":"-5"})", u"-5"_s);
        row("count words", "count", R"({"v":"many"})", u"0"_s);
        row("count null", "count", R"({"v":null})", u"0"_s);
        row("count absent", "count", "{}", u"0"_s);
        row("count boolean", "count", R"({"v":true})", u"0"_s);
        // booleans
        row("boolean true", "boolean", R"({"v":true})", u"true"_s);
        row("boolean absent", "boolean", "{}", u"false"_s);
        // Neither "true" nor 1 is taken for a boolean; both fail instead of being converted.
        row("boolean as text", "boolean", R"({"v":"true"})", {}, true);
        row("boolean as number", "boolean", R"({"v":1})", {}, true);
        row("optBoolean absent", "optBoolean", "{}", u"<none>"_s);
        row("optBoolean false", "optBoolean", R"({"v":false})", u"false"_s);
        // time stamps
        row("time utc", "optTime", R"({"v":"2024-01-02T03:04:05Z"})", u"2024-01-02T03:04:05.000Z"_s);
        // A positive offset is taken off to reach UTC: 03:04:05.123 at +02:00 is 01:04:05.123.
        row("time offset", "optTime", R"({"v":"2024-01-02T03:04:05.123+02:00"})", u"2024-01-02T01:04:05.123Z"_s);
        // A negative offset is added: 03:04:05 plus 1 hour 30 minutes gives 04:34:05.
        row("time offset no colon", "optTime", R"({"v":"2024-01-02T03:04:05-0130"})", u"2024-01-02T04:34:05.000Z"_s);
        // Digits beyond the milliseconds are dropped. Shorter fractions are read as decimals, so
        // .5 in the next row is 500 ms, not 5.
        row("time microseconds", "optTime", R"({"v":"2024-01-02T03:04:05.123456Z"})", u"2024-01-02T03:04:05.123Z"_s);
        row("time short fraction", "optTime", R"({"v":"2024-01-02T03:04:05.5Z"})", u"2024-01-02T03:04:05.500Z"_s);
        row("time space separator", "optTime", R"({"v":"2024-01-02 03:04:05Z"})", u"2024-01-02T03:04:05.000Z"_s);
        row("time without zone is local", "optTime", R"({"v":"2024-01-02T03:04:05"})",
            u"local 2024-01-02T03:04:05.000"_s);
        // A date alone means midnight in local time, not in UTC.
        row("time date only", "optTime", R"({"v":"2024-01-02"})", u"local 2024-01-02T00:00:00.000"_s);
        // A text of the right shape still has to name a real day and hour; otherwise the result is
        // no value, not an error.
        row("time invalid day", "optTime", R"({"v":"2024-02-30T00:00:00Z"})", u"<none>"_s);
        row("time invalid hour", "optTime", R"({"v":"2024-01-02T25:00:00Z"})", u"<none>"_s);
        // Going back five hours from 03:04:05 crosses midnight into the previous day.
        row("time hour offset", "optTime", R"({"v":"2024-01-02T03:04:05+05"})", u"2024-01-01T22:04:05.000Z"_s);
        row("time comma fraction", "optTime", R"({"v":"2024-01-02T03:04:05,25Z"})", u"2024-01-02T03:04:05.250Z"_s);
        row("time lower-case t and z", "optTime", R"({"v":"2024-01-02t03:04:05z"})", u"2024-01-02T03:04:05.000Z"_s);
        row("time fraction without digits", "optTime", R"({"v":"2024-01-02T03:04:05.Z"})", u"<none>"_s);
        row("time trailing text", "optTime", R"({"v":"2024-01-02T03:04:05Zx"})", u"<none>"_s);
        row("time offset out of range", "optTime", R"({"v":"2024-01-02T03:04:05+24:00"})", u"<none>"_s);
        row("time invalid minute", "optTime", R"({"v":"2024-01-02T03:60:05Z"})", u"<none>"_s);
        // The fraction here is a digit in Unicode but not one of 0 to 9.
        row("time non-ASCII digit", "optTime", R"({"v":"2024-01-02T03:04:05.١Z"})", u"<none>"_s);
        row("time garbage", "optTime", R"({"v":"yesterday"})", u"<none>"_s);
        row("time empty", "optTime", R"({"v":""})", u"<none>"_s);
        // Even a wrong type gives no value here, whereas optText fails when it is given a number.
        row("time number", "optTime", R"({"v":1700000000})", u"<none>"_s);
        row("time absent", "optTime", "{}", u"<none>"_s);
        row("required time", "requiredTime", R"({"v":"2024-01-02T03:04:05Z"})", u"2024-01-02T03:04:05.000Z"_s);
        // There is no value to fall back on, so garbage, absence and null all fail.
        row("required time garbage", "requiredTime", R"({"v":"soon"})", {}, true);
        row("required time absent", "requiredTime", "{}", {}, true);
        row("required time null", "requiredTime", R"({"v":null})", {}, true);
        // nested values
        row("list of objects", "objectList", R"({"v":[{"a":1},{}]})", u"2"_s);
        row("list absent", "objectList", "{}", u"0"_s);
        row("list null", "objectList", R"({"v":null})", u"0"_s);
        // One unfit element fails the whole list and is not skipped. Null is unfit as an element,
        // although null in place of the list reads as an empty list.
        row("list with a number", "objectList", R"({"v":[{},1]})", {}, true);
        row("list with null element", "objectList", R"({"v":[null]})", {}, true);
        row("list that is an object", "objectList", R"({"v":{}})", {}, true);
        row("text list", "textList", R"({"v":["a","b"]})", u"a|b"_s);
        row("text list with number", "textList", R"({"v":["a",2]})", {}, true);
        row("object", "optObject", R"({"v":{"a":1}})", u"1 keys"_s);
        row("object absent", "optObject", "{}", u"<none>"_s);
        // The value may be absent, but one of the wrong type is still an error.
        row("object that is a list", "optObject", R"({"v":[]})", {}, true);
    }

    void decode()
    {
        QFETCH(QString, helper);
        QFETCH(QByteArray, document);
        QFETCH(QString, expected);
        QFETCH(bool, fails);
        // Parsed outside the try, so that a broken document in a row shows up as an unexpected
        // exception and not as the failure the row asks for.
        const QJsonObject object = json::parseObject(document);
        const auto &fn = helpers().at(helper);
        if (fails) {
            try {
                // Keeping the result lets the message say what was decoded when an error was due.
                const QString got = fn(object);
                QFAIL(qPrintable(u"decoded to "_s + got));
            } catch (const DecodingError &e) {
                // The error has to name the key in quotes, so that the field at fault can be
                // found.
                QVERIFY2(e.message().contains(u"\"v\""_s), qPrintable(e.message()));
            }
        } else {
            QCOMPARE(fn(object), expected);
        }
    }

    void wholeDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("isObject");
        QTest::addColumn<bool>("isArray");
        QTest::newRow("object") << QByteArray("{}") << true << false;
        QTest::newRow("array") << QByteArray("[]") << false << true;
        QTest::newRow("number") << QByteArray("5") << false << false;
        QTest::newRow("broken") << QByteArray("{\"a\":") << false << false;
        QTest::newRow("empty") << QByteArray() << false << false;
        QTest::newRow("html") << QByteArray("<html>") << false << false;
    }

    void wholeDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, isObject);
        QFETCH(bool, isArray);
        bool objectOk = true;
        try {
            // Both parsers get the same document, so a row also checks that valid JSON of the
            // other kind is refused: [] must fail here and pass in parseArray.
            json::parseObject(document);
        } catch (const DecodingError &) {
            objectOk = false;
        }
        bool arrayOk = true;
        try {
            json::parseArray(document);
        } catch (const DecodingError &) {
            arrayOk = false;
        }
        QCOMPARE(objectOk, isObject);
        QCOMPARE(arrayOk, isArray);
    }

    void errorsNameTheKey()
    {
        const QJsonObject o = json::parseObject(R"({"stationcount":"x","name":7})");
        try {
            json::text(o, u"name");
            QFAIL("no error");
        } catch (const DecodingError &e) {
            QCOMPARE(e.message(), u"Invalid JSON for \"name\": expected text, got number"_s);
        }
    }

    void listDecodesRecordsInOrder()
    {
        const QJsonObject o = json::parseObject(R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}]})");
        // The lambda turns one element object into one result, and the results must keep the order
        // of the array.
        const QList<QString> ids = json::list(o, u"items", [](const QJsonObject &e) { return json::text(e, u"id"); });
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into further macro arguments.
        QCOMPARE(ids, (QList<QString>{u"a"_s, u"b"_s, u"c"_s}));
    }

    void timeTextIsUtcWithMilliseconds()
    {
        // The zone is 3600 seconds ahead of UTC, so 03:04:05.123 has to be written as
        // 02:04:05.123Z.
        const QDateTime t(QDate(2024, 1, 2), QTime(3, 4, 5, 123), QTimeZone(3600));
        QCOMPARE(json::timeText(t), u"2024-01-02T02:04:05.123Z"_s);
        // Comparing milliseconds since the epoch checks that the instant survives the way to text
        // and back, whatever zone the parsed time carries.
        QCOMPARE(json::parseTime(json::timeText(t))->toMSecsSinceEpoch(), t.toMSecsSinceEpoch());
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
