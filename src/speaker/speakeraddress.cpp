/*
 * Checks whether a text is a dotted-quad IPv4 address by cutting it at the dots and testing each
 * part in turn.
 */
#include "speaker/speakeraddress.h"

namespace mirelune {

bool isIpv4Address(QStringView text)
{
    int parts = 0;
    qsizetype start = 0;
    while (true) {
        qsizetype end = text.indexOf(u'.', start);
        if (end < 0)
            end = text.size();
        const QStringView part = text.sliced(start, end - start);
        // An empty part catches empty text and leading, doubled or trailing dots; at most three
        // digits also keeps value from overflowing.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255 || ++parts > 4)
            return false;
        if (end == text.size())
            return parts == 4;
        start = end + 1;
    }
}

} // namespace mirelune
