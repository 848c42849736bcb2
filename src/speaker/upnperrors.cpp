/*
 * Looks up the text for an error code by a linear search through a constant table; an unknown code
 * gives no value instead of an error.
 */
#include "speaker/upnperrors.h"

#include <array>
#include <utility>

namespace mirelune {

namespace {

// The size must match the rows: too small does not compile, while too large adds zeroed rows that
// would make code 0 match with a null text.
constexpr std::array<std::pair<int, const char *>, 19> kUpnpErrors{{
    {400, "Bad Request"},
    {401, "Invalid Action"},
    {402, "Invalid Args"},
    {404, "Invalid Var"},
    {412, "Precondition Failed"},
    {501, "Action Failed"},
    {600, "Argument Value Invalid"},
    {601, "Argument Value Out of Range"},
    {602, "Optional Action Not Implemented"},
    {603, "Out Of Memory"},
    {604, "Human Intervention Required"},
    {605, "String Argument Too Long"},
    {606, "Action Not Authorized"},
    {607, "Signature Failure"},
    {608, "Signature Missing"},
    {609, "Not Encrypted"},
    {610, "Invalid Sequence"},
    {611, "Invalid Control URL"},
    {612, "No Such Session"},
}};

} // namespace

std::optional<QString> upnpErrorMessage(int code)
{
    for (const auto &[known, message] : kUpnpErrors) {
        if (known == code)
            return QString::fromLatin1(message);
    }
    return std::nullopt;
}

} // namespace mirelune
