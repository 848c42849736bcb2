#pragma once

#include <QByteArrayView>
#include <QString>

namespace mirelune {

// Text from a station (ICY titles) in whatever character set its software used: UTF-8 when the bytes are valid
// UTF-8, otherwise Windows-1252, the superset of Latin-1 that older stream servers send.
QString decodeStationText(QByteArrayView bytes);

} // namespace mirelune
