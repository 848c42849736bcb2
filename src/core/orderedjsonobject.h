#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace mirelune {

// A JSON object that keeps its members in the order they were added. QJsonObject sorts its keys, but request
// bodies and stored records are written in the order the backend documents.
class OrderedJsonObject {
public:
    // Each appends a member; a key added twice appears twice, so callers add each key once.
    OrderedJsonObject &insert(const QString &key, const QJsonValue &value);
    OrderedJsonObject &insert(const QString &key, const OrderedJsonObject &value);
    OrderedJsonObject &insert(const QString &key, const QList<OrderedJsonObject> &values);

    QList<QString> keys() const;
    bool isEmpty() const { return m_members.isEmpty(); }

    // Compact JSON text (UTF-8), members in insertion order.
    QByteArray toJsonText() const;
    // The same members as a QJsonObject, which orders them by key.
    QJsonObject toJsonObject() const;

    // A JSON string literal for `text`, quotes included.
    static QByteArray quoted(QStringView text);

private:
    // Each value already written as JSON text.
    QList<std::pair<QString, QByteArray>> m_members;
};

} // namespace mirelune
