/*
 * Builds JSON text whose members keep insertion order. Values are serialized as they are inserted,
 * so m_members holds finished fragments and later changes to a source object have no effect.
 * toJsonText then only quotes the keys and joins the fragments, and toJsonObject parses that text
 * back.
 */
#include "core/orderedjsonobject.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace mirelune {

namespace {

// Turns one value into a JSON fragment. A nested QJsonObject comes out in its own key order; to
// keep insertion order at depth, insert an OrderedJsonObject instead. Undefined becomes null, so
// the member stays present.
QByteArray valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return OrderedJsonObject::quoted(value.toString());
    case QJsonValue::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QByteArrayLiteral("null");
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Double:
        break;
    }
    // Numbers are formatted by Qt's own writer, so integers stay integers and doubles round-trip.
    const QByteArray inArray = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Strips the array brackets: 42 is written as [42], and dropping the first and last byte
    // leaves 42.
    return inArray.mid(1, inArray.size() - 2);
}

} // namespace

QByteArray OrderedJsonObject::quoted(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the control
        // character test below; unsigned, they are copied through unchanged.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QJsonValue &value)
{
    m_members.append({key, valueText(value)});
    return *this;
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const OrderedJsonObject &value)
{
    m_members.append({key, value.toJsonText()});
    return *this;
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QList<OrderedJsonObject> &values)
{
    QByteArray text("[");
    for (qsizetype i = 0; i < values.size(); ++i) {
        // The comma goes before every element but the first, so an empty list yields [].
        if (i)
            text += ',';
        text += values.at(i).toJsonText();
    }
    text += ']';
    m_members.append({key, text});
    return *this;
}

QList<QString> OrderedJsonObject::keys() const
{
    QList<QString> out;
    out.reserve(m_members.size());
    for (const auto &member : m_members)
        out.append(member.first);
    return out;
}

QByteArray OrderedJsonObject::toJsonText() const
{
    QByteArray out("{");
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (i)
            out += ',';
        out += quoted(m_members.at(i).first);
        out += ':';
        out += m_members.at(i).second;
    }
    out += '}';
    return out;
}

QJsonObject OrderedJsonObject::toJsonObject() const
{
    // If the text does not parse, fromJson returns a null document and the result is an empty
    // object.
    return QJsonDocument::fromJson(toJsonText()).object();
}

} // namespace mirelune
