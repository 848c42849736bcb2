#pragma once

#include <QJsonObject>
#include <QList>

#include <QCoroTask>

#include <optional>

class QWidget;

namespace mirelune {

// A sheet listing the streams discovery found (type, address, bitrate); yields the index of the one chosen, or
// none when the sheet is closed otherwise.
QCoro::Task<std::optional<int>> chooseDiscoveredStream(QWidget *parent, QList<QJsonObject> streams);

// The three parts of a row, for painting and for tests: the type in capitals, the address, "<n> kbps" or empty.
struct StreamRowTexts {
    QString type;
    QString url;
    QString bitrate;
};
StreamRowTexts streamRowTexts(const QJsonObject &stream);

} // namespace mirelune
