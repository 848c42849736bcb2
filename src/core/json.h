#pragma once

#include "core/apperror.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <utility>

namespace mirelune {

// A reply or stored record that does not have the expected JSON shape.
class DecodingError : public AppError {
public:
    using AppError::AppError;
};

// The decoding conventions every fromJson follows. Absent and null are the same; a value of the wrong JSON
// type throws DecodingError naming the key.
namespace json {

// Whole documents.
QJsonObject parseObject(const QByteArray &text);
QJsonArray parseArray(const QByteArray &text);
// Element `index` of an array, which must be an object.
QJsonObject elementObject(const QJsonArray &array, qsizetype index);

// Text: "" (required) or none (optional) when absent; any other type throws.
QString text(const QJsonObject &object, QStringView key);
std::optional<QString> optText(const QJsonObject &object, QStringView key);

// Integer: 0 or none when absent; a fraction or another type throws.
qint64 integer(const QJsonObject &object, QStringView key);
std::optional<qint64> optInteger(const QJsonObject &object, QStringView key);

// Any number, truncated toward zero: 0 or none when absent; another type throws.
qint64 truncated(const QJsonObject &object, QStringView key);
std::optional<qint64> optTruncated(const QJsonObject &object, QStringView key);

// Floating-point number: 0 or none when absent; another type throws.
double number(const QJsonObject &object, QStringView key);
std::optional<double> optNumber(const QJsonObject &object, QStringView key);

// A count sent as a number or as numeric text: the value's text parsed as a base-10 integer; anything else
// (absent, null, "", "12.0", 12.5, true) gives 0. Never throws.
qint64 count(const QJsonObject &object, QStringView key);

// Boolean: `fallback` or none when absent; another type throws.
bool boolean(const QJsonObject &object, QStringView key, bool fallback = false);
std::optional<bool> optBoolean(const QJsonObject &object, QStringView key);

// ISO 8601 time stamp. Lenient: absent, null, another type or unparsable text gives none.
std::optional<QDateTime> optTime(const QJsonObject &object, QStringView key);
// Required: anything but a parsable text throws.
QDateTime requiredTime(const QJsonObject &object, QStringView key);
// The parser behind both: date, optional time ("T" or space), optional fraction, "Z" or an offset;
// without an offset the time is local. Invalid calendar dates give none.
std::optional<QDateTime> parseTime(QStringView text);
// UTC with milliseconds and "Z", the form the backend reads.
QString timeText(const QDateTime &time);

// The same rules for a value already taken from its object under `key`, for records of long lists that walk
// their object once instead of looking each key up.
std::optional<QString> optTextValue(QStringView key, const QJsonValue &value);
std::optional<qint64> optTruncatedValue(QStringView key, const QJsonValue &value);
std::optional<QDateTime> optTimeValue(const QJsonValue &value);

// Nested object: none when absent; another type throws.
std::optional<QJsonObject> optObject(const QJsonObject &object, QStringView key);
// Nested list of objects: empty when absent; not an array, or an element that is not an object, throws.
QList<QJsonObject> objectList(const QJsonObject &object, QStringView key);
// Nested list of texts: empty when absent; an element that is not a text throws.
QStringList textList(const QJsonObject &object, QStringView key);

// objectList decoded with a record's fromJson.
template <class FromJson> auto list(const QJsonObject &object, QStringView key, FromJson fromJson)
{
    using T = std::decay_t<decltype(fromJson(std::declval<const QJsonObject &>()))>;
    QList<T> out;
    const QList<QJsonObject> objects = objectList(object, key);
    out.reserve(objects.size());
    for (const QJsonObject &o : objects)
        out.append(fromJson(o));
    return out;
}

} // namespace json
} // namespace mirelune
