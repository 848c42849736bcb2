/*
 * Converts colours between "#" hex text and a 32-bit ARGB value.
 */
#include "models/colortext.h"

namespace mirelune {

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

std::optional<Argb> parseColor(const QString &text)
{
    if (!text.startsWith(u'#'))
        return std::nullopt;
    const QStringView digits = QStringView(text).mid(1);
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    // Checked by hand because toUInt ignores surrounding spaces and would accept them as part of
    // the six or eight characters.
    for (QChar c : digits) {
        if (!isHexDigit(c))
            return std::nullopt;
    }
    bool ok = false;
    const Argb value = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Six digits carry no alpha, so full opacity is added: "#102030" becomes 0xFF102030.
    return digits.size() == 6 ? (0xFF000000u | value) : value;
}

QString colorToHex(Argb color)
{
    return u'#' + QStringLiteral("%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace mirelune
