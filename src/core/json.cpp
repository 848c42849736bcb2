/*
 * Turns JSON bytes into objects, lists and typed field values, and converts time stamps between
 * ISO 8601 text and date-times. Typed reads share one order: look the key up, settle a missing or
 * null value, check the JSON type, then convert. Optional forms do that work and throw
 * DecodingError for a wrong type, so the plain forms only have to fill in a default for an empty
 * result. Counts and optional time stamps are the lenient exceptions, answering 0 or none where
 * others throw. Time text goes through a quick positional reader, then a regular expression if
 * that declines, and parseTime validates whatever parts come out.
 */
#include "core/json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVariant>

#include <cmath>
#include <limits>

namespace mirelune::json {

namespace {

// Wording for error messages only. Undefined, which is what a lookup of a missing key or index
// gives, falls out of the switch and becomes "nothing".
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("text");
    case QJsonValue::Array:
        return QStringLiteral("list");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Being noreturn lets callers convert the value right after the check without an else branch. The
// three texts are filled in by one arg() call, so a key that itself contains "%2" is not mistaken
// for a placeholder.
[[noreturn]] void wrongType(QStringView key, const char *expected, const QJsonValue &value)
{
    throw DecodingError(QStringLiteral("Invalid JSON for \"%1\": expected %2, got %3")
                            .arg(key, QLatin1String(expected), typeName(value)));
}

bool absent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

// Whether a JSON number was written without fraction or exponent, or is otherwise a whole 64-bit value.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    const double d = value.toDouble();
    // The limits sit just inside the 64-bit range (about 9.223e18), so the cast below is defined.
    // The isfinite test comes first to keep out infinities, which equal their own truncation.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
        return static_cast<qint64>(d);
    return std::nullopt;
}

} // namespace

QJsonObject parseObject(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // Syntax errors are reported with their offset before the shape is looked at, since a failed
    // parse leaves a null document that would otherwise be described as a wrong type.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("Invalid JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        throw DecodingError(QStringLiteral("Invalid JSON: expected an object, got %1")
                                .arg(doc.isArray() ? QStringLiteral("list") : QStringLiteral("a single value")));
    return doc.object();
}

QJsonArray parseArray(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("Invalid JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isArray())
        throw DecodingError(QStringLiteral("Invalid JSON: expected a list, got %1")
                                .arg(doc.isObject() ? QStringLiteral("object") : QStringLiteral("a single value")));
    return doc.array();
}

// An index past the end does not crash: at() gives Undefined, and the error then reads "list
// element 5 is nothing, not an object".
QJsonObject elementObject(const QJsonArray &array, qsizetype index)
{
    const QJsonValue value = array.at(index);
    if (!value.isObject())
        throw DecodingError(
            QStringLiteral("Invalid JSON: list element %1 is %2, not an object").arg(index).arg(typeName(value)));
    return value.toObject();
}

std::optional<QString> optText(const QJsonObject &object, QStringView key)
{
    return optTextValue(key, object.value(key));
}

// An empty text is a present value and comes back as an engaged optional holding "". Only text()
// makes it look the same as a missing key.
std::optional<QString> optTextValue(QStringView key, const QJsonValue &value)
{
    if (absent(value))
        return std::nullopt;
    if (!value.isString())
        wrongType(key, "text", value);
    return value.toString();
}

QString text(const QJsonObject &object, QStringView key)
{
    return optText(object, key).value_or(QString());
}

std::optional<qint64> optInteger(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isDouble())
        wrongType(key, "integer", value);
    // isDouble() is true for every JSON number, so fractions are caught here: 12.5 passes the type
    // check, gives no whole value and throws with the number in the message.
    const auto whole = wholeNumber(value);
    if (!whole)
        throw DecodingError(
            QStringLiteral("Invalid JSON for \"%1\": expected integer, got %2").arg(key).arg(value.toDouble()));
    return whole;
}

qint64 integer(const QJsonObject &object, QStringView key)
{
    // The 0 stands for absent or null only; a wrong type has already thrown inside optInteger.
    return optInteger(object, key).value_or(0);
}

std::optional<qint64> optTruncated(const QJsonObject &object, QStringView key)
{
    return optTruncatedValue(key, object.value(key));
}

std::optional<qint64> optTruncatedValue(QStringView key, const QJsonValue &value)
{
    if (absent(value))
        return std::nullopt;
    if (!value.isDouble())
        wrongType(key, "number", value);
    // Whole values return first so that large integers keep all their digits instead of passing
    // through a double. Only fractions and out-of-range numbers get further.
    if (const auto whole = wholeNumber(value))
        return whole;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
        throw DecodingError(QStringLiteral("Invalid JSON for \"%1\": number out of range").arg(key));
    // Cuts toward zero on both sides: 12.7 gives 12 and -12.7 gives -12.
    return static_cast<qint64>(std::trunc(d));
}

qint64 truncated(const QJsonObject &object, QStringView key)
{
    return optTruncated(object, key).value_or(0);
}

std::optional<double> optNumber(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isDouble())
        wrongType(key, "number", value);
    return value.toDouble();
}

double number(const QJsonObject &object, QStringView key)
{
    return optNumber(object, key).value_or(0.0);
}

qint64 count(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isString()) {
        // Plain base-10 digits with an optional sign; no fraction, exponent or spaces.
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        const QString s = value.toString();
        if (!digits.match(s).hasMatch())
            return 0;
        bool ok = false;
        // The pattern admits any number of digits, so overflow shows up here:
        // "99999999999999999999" matches, fails to convert and counts as 0.
        const qint64 n = s.toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    // A number held as a double, such as 12.5, is not truncated but falls through to 0, unlike in
    // truncated().
    if (value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong)
        return value.toVariant().toLongLong();
    return 0;
}

std::optional<bool> optBoolean(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isBool())
        wrongType(key, "boolean", value);
    return value.toBool();
}

// The fallback also covers an explicit null. Numbers and texts such as 1 or "true" are not
// converted; they throw.
bool boolean(const QJsonObject &object, QStringView key, bool fallback)
{
    return optBoolean(object, key).value_or(fallback);
}

namespace {

// The parts of an ISO 8601 time stamp; `fraction` holds digits only, `zone` is empty, "Z"/"z" or a signed offset.
struct TimeParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Both views point into the text being parsed, so the parts must not outlive it.
    QStringView fraction;
    QStringView zone;
};

// Gives -1 for a non-digit, which no real result can be, since signs are not accepted. The caller
// must have checked that the range lies inside the text. Callers ask for at most four digits, so
// the int cannot overflow.
int digitsAt(QStringView text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The form backends write ("2024-01-02T03:04:05", an optional fraction, "Z" or an offset) read by hand: long
// lists carry one time stamp per record, and the pattern below costs more than the rest of such a record.
// Anything else goes to the pattern.
std::optional<TimeParts> commonTimeParts(QStringView text)
{
    // The size test must stay first, because the fixed positions after it are read without further
    // checks; 19 is the length of "2024-01-02T03:04:05".
    if (text.size() < 19 || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T' || text.at(13) != u':' ||
        text.at(16) != u':')
        return std::nullopt;
    TimeParts p;
    p.year = digitsAt(text, 0, 4);
    p.month = digitsAt(text, 5, 2);
    p.day = digitsAt(text, 8, 2);
    p.hour = digitsAt(text, 11, 2);
    p.minute = digitsAt(text, 14, 2);
    p.second = digitsAt(text, 17, 2);
    // Only the digits are checked here. A month of 13 passes and is refused later by the date
    // check in parseTime.
    if (p.year < 0 || p.month < 0 || p.day < 0 || p.hour < 0 || p.minute < 0 || p.second < 0)
        return std::nullopt;
    qsizetype at = 19;
    if (at < text.size() && text.at(at) == u'.') {
        const qsizetype start = ++at;
        // isDigit() also accepts digits of other scripts. The limit of 128 keeps them out, as
        // parseTime later subtracts '0' from each character.
        while (at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 128)
            ++at;
        if (at == start)
            return std::nullopt;
        p.fraction = text.mid(start, at - start);
    }
    p.zone = text.mid(at);
    // The empty case has to leave here, before the sign is read from the zone's first character.
    if (p.zone.isEmpty() || p.zone == u"Z" || p.zone == u"z")
        return p;
    // "+HH", "+HHMM" or "+HH:MM".
    const QStringView z = p.zone;
    const bool signedZone = z.at(0) == u'+' || z.at(0) == u'-';
    // Each size is tested before its positions are read. The value of digitsAt is not used, only
    // whether it is negative: "+0200" gives 200 and passes.
    const bool shapeOk = (z.size() == 3 && digitsAt(z, 1, 2) >= 0) || (z.size() == 5 && digitsAt(z, 1, 4) >= 0) ||
                         (z.size() == 6 && z.at(3) == u':' && digitsAt(z, 1, 2) >= 0 && digitsAt(z, 4, 2) >= 0);
    if (!signedZone || !shapeOk)
        return std::nullopt;
    return p;
}

std::optional<TimeParts> patternTimeParts(QStringView text)
{
    // Separators are optional and the time may stop after the date, hour, minute or second. The
    // year takes up to six digits but gives some back when the rest needs them: in "20240102" it
    // first takes "202401", then shrinks to "2024" so that "01" and "02" can match. Built once, on
    // first use.
    static const QRegularExpression pattern(
        QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                       "(?:[Tt ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                       "\\s*([zZ]|[+-]\\d\\d(?::?\\d\\d)?)?)?$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    TimeParts p;
    p.year = m.capturedView(1).toInt();
    p.month = m.capturedView(2).toInt();
    p.day = m.capturedView(3).toInt();
    p.hour = m.capturedView(4).isEmpty() ? 0 : m.capturedView(4).toInt();
    p.minute = m.capturedView(5).isEmpty() ? 0 : m.capturedView(5).toInt();
    p.second = m.capturedView(6).isEmpty() ? 0 : m.capturedView(6).toInt();
    // Views into `text`, which outlives the parts.
    const qsizetype fractionStart = m.capturedStart(7);
    // A group that took no part in the match starts at -1; its view then stays empty, which
    // parseTime reads as no fraction or no zone.
    if (fractionStart >= 0)
        p.fraction = text.mid(fractionStart, m.capturedLength(7));
    const qsizetype zoneStart = m.capturedStart(8);
    if (zoneStart >= 0)
        p.zone = text.mid(zoneStart, m.capturedLength(8));
    return p;
}

} // namespace

std::optional<QDateTime> parseTime(QStringView text)
{
    std::optional<TimeParts> parts = commonTimeParts(text);
    if (!parts)
        parts = patternTimeParts(text);
    if (!parts)
        return std::nullopt;
    const TimeParts &p = *parts;
    // QDate refuses impossible days such as 30 February, which both readers let through.
    const QDate date(p.year, p.month, p.day);
    if (!date.isValid())
        return std::nullopt;
    int ms = 0;
    // Takes the first three fraction digits, padding with zeros: "5" grows 5, 50, 500 and
    // "1234567" gives 123. Further digits are cut, not rounded, so ".9999" stays 999 and never
    // carries into the next second.
    for (qsizetype i = 0; i < 3; ++i)
        ms = ms * 10 + (i < p.fraction.size() ? p.fraction.at(i).unicode() - u'0' : 0);
    // Hour 24 and second 60 are invalid for QTime, so such texts give none.
    const QTime time(p.hour, p.minute, p.second, ms);
    if (!time.isValid())
        return std::nullopt;
    // This result stays in local time, whereas the branches below return UTC.
    if (p.zone.isEmpty()) {
        const QDateTime local(date, time);
        return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
    }
    if (p.zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0)
        // Qt::UTC, as toUTC() gives for an offset below: a UTC time then needs no zone object of its own,
        // which long lists of time stamps feel both when they are read and when they are freed.
        return QDateTime(date, time, Qt::UTC);
    // Removing the colon brings the three offset forms to two or four digits. For "+05:30" that is
    // "0530", so 5 * 3600 + 30 * 60 = 19800 seconds, and 12:00 becomes 06:30 UTC. "+02" has no
    // minute digits and uses 0.
    QString digits = p.zone.mid(1).toString();
    digits.remove(QLatin1Char(':'));
    const int offsetHours = digits.left(2).toInt();
    const int offsetMinutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    // The readers check only that the offset consists of digits, so "+99" gets this far and is
    // refused here.
    if (offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    const int offset = (p.zone.at(0) == QLatin1Char('-') ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

std::optional<QDateTime> optTime(const QJsonObject &object, QStringView key)
{
    return optTimeValue(object.value(key));
}

// Takes no key, unlike the other value forms, because it never throws and so has no message to put
// one in.
std::optional<QDateTime> optTimeValue(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return parseTime(value.toString());
}

QDateTime requiredTime(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        wrongType(key, "time stamp text", value);
    if (auto time = parseTime(value.toString()))
        return *time;
    // The offending text is cut to 64 characters to keep the message short.
    throw DecodingError(
        QStringLiteral("Invalid JSON for \"%1\": not an ISO 8601 time stamp: %2").arg(key, value.toString().left(64)));
}

QString timeText(const QDateTime &time)
{
    // Converting to UTC first is what makes the ISO format end in "Z" instead of an offset or
    // nothing: 12:00 at +02:00 is written as 10:00:00.000Z.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QJsonObject> optObject(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return std::nullopt;
    if (!value.isObject())
        wrongType(key, "object", value);
    return value.toObject();
}

// Keeps the order of the array. One wrong element fails the whole list instead of being skipped,
// so the result has as many entries as the array. A null element counts as wrong too, although
// null for the list itself means empty.
QList<QJsonObject> objectList(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return {};
    if (!value.isArray())
        wrongType(key, "list", value);
    const QJsonArray array = value.toArray();
    QList<QJsonObject> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject())
            throw DecodingError(QStringLiteral("Invalid JSON for \"%1\": element %2 is %3, not an object")
                                    .arg(key)
                                    .arg(i)
                                    .arg(typeName(element)));
        out.append(element.toObject());
    }
    return out;
}

QStringList textList(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (absent(value))
        return {};
    if (!value.isArray())
        wrongType(key, "list", value);
    QStringList out;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        // Numbers and nulls inside the list are refused, not converted or dropped; the message
        // gives the index counted from 0.
        if (!element.isString())
            throw DecodingError(QStringLiteral("Invalid JSON for \"%1\": element %2 is %3, not a text")
                                    .arg(key)
                                    .arg(i)
                                    .arg(typeName(element)));
        out.append(element.toString());
    }
    return out;
}

} // namespace mirelune::json
