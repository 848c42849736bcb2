/*
 * Maps recording sources to names and back, with stream as the fallback in both directions.
 */
#include "models/recordingsource.h"

namespace mirelune {

QString recordingSourceName(RecordingSource source)
{
    switch (source) {
    case RecordingSource::mic:
        return QStringLiteral("mic");
    case RecordingSource::upload:
        return QStringLiteral("upload");
    // The return below serves stream and any value outside the enum. Without a default label,
    // compilers can warn about a forgotten enumerator.
    case RecordingSource::stream:
        break;
    }
    return QStringLiteral("stream");
}

RecordingSource recordingSourceFromName(const QString &name)
{
    if (name == u"upload")
        return RecordingSource::upload;
    if (name == u"mic")
        return RecordingSource::mic;
    return RecordingSource::stream;
}

} // namespace mirelune
