#pragma once

#include <QStringView>

namespace mirelune {

// Dotted-quad IPv4 text: four decimal numbers 0-255 without leading zeros ("192.168.1.20").
bool isIpv4Address(QStringView text);

} // namespace mirelune
