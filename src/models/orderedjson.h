#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace mirelune {

// Members in the order they are to be written.
using JsonFields = QList<std::pair<QString, QJsonValue>>;

// Compact JSON object text with the members in the given order. QJsonObject keeps its keys sorted, so the
// order of a request body is written here; the values go through QJsonDocument for correct escaping.
QByteArray orderedJsonText(const JsonFields &fields);

} // namespace mirelune
