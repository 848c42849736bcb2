// libFuzzer target for the household topology reader: normalising a zone group state and reading its groups.
// Besides crashes and sanitizer findings it checks that normalising is idempotent (a normalised description is a
// repeat of itself), that every failure is a ZonePlayerException and that every member read has an IPv4 address.
#include "speaker/speakeraddress.h"
#include "speaker/speakererrors.h"
#include "speaker/topologyreader.h"

#include <cstdint>
#include <cstdlib>

using namespace mirelune;

namespace {

void check(const TopologyMember &member)
{
    if (!isIpv4Address(member.address))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const NormalizedZgs first = normalizeZgsXml(text);
    if (!first.root) {
        if (first.text != text || first.error.isEmpty())
            std::abort();
        return 0;
    }
    const NormalizedZgs second = normalizeZgsXml(first.text);
    if (!second.root || second.text != first.text)
        std::abort();
    try {
        for (const TopologyGroup &group : readZoneGroups(*first.root)) {
            for (const TopologyMember &member : group.members) {
                check(member);
                for (const TopologyMember &satellite : member.satellites)
                    check(satellite);
            }
        }
    } catch (const ZonePlayerException &) {
    } catch (...) {
        std::abort();
    }
    return 0;
}
