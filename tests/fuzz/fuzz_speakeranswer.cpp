// libFuzzer target for the speaker answer reader: what a speaker sends back to an action, read as a 200 answer and
// as a 500 fault. Besides crashes and sanitizer findings it checks that every failure is a ZonePlayerException and
// that an unreadable fault keeps the whole body.
#include "speaker/soap.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerxml.h"

#include <cstdint>
#include <cstdlib>

using namespace mirelune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    static const QString service = QStringLiteral("AVTransport");
    static const QString action = QStringLiteral("GetPositionInfo");
    try {
        const ActionResult result = readSoapAnswer(text, service, action);
        for (auto it = result.cbegin(); it != result.cend(); ++it) {
            if (it.key().isEmpty() || it.value().size() > text.size())
                std::abort();
        }
    } catch (const ZonePlayerException &) {
    } catch (...) {
        std::abort();
    }
    try {
        throwUpnpFault(text);
    } catch (const ZonePlayerUPnPException &e) {
        if (e.message().isNull())
            std::abort();
    } catch (const UnknownZonePlayerException &e) {
        if (e.body() != text)
            std::abort();
    } catch (...) {
        std::abort();
    }
    // Only for logs, but it reads the same bytes.
    const QString pretty = prettify(text);
    if (pretty.isNull() && !text.isNull())
        std::abort();
    return 0;
}
