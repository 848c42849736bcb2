/*
 * Orders two recordings by the chosen key, then by title, then newest first. Each comparison
 * yields a three-way int, negative when the first goes ahead, and recordingLess turns that into
 * the strict less-than a sort needs.
 */
#include "models/recordingsort.h"

namespace mirelune {

namespace {

int compareText(const QString &a, const QString &b)
{
    return QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive);
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

// Most recent first.
int compareNewest(const Recording &a, const Recording &b)
{
    const qint64 x = a.startedAt.toMSecsSinceEpoch();
    const qint64 y = b.startedAt.toMSecsSinceEpoch();
    // Compared rather than subtracted, since a qint64 difference may not fit the int result.
    return x == y ? 0 : (x > y ? -1 : 1);
}

// Recordings with the key first, ascending; those without it last.
int compareKey(const QString &a, const QString &b)
{
    // Two empty keys pass this test and tie in compareText, which leaves the order to the title.
    if (a.isEmpty() != b.isEmpty())
        return a.isEmpty() ? 1 : -1;
    return sign(compareText(a, b));
}

} // namespace

int compareRecordings(RecordingSort sort, const Recording &a, const Recording &b)
{
    int primary = 0;
    switch (sort) {
    case RecordingSort::newest:
        primary = compareNewest(a, b);
        break;
    case RecordingSort::title:
        primary = sign(compareText(a.displayTitle(), b.displayTitle()));
        break;
    case RecordingSort::artist:
        primary = compareKey(a.artist, b.artist);
        break;
    case RecordingSort::album:
        primary = compareKey(a.album, b.album);
        break;
    }
    if (primary != 0)
        return primary;
    // For the title sort this comparison is already known to be 0, so the start time decides.
    if (const int byTitle = sign(compareText(a.displayTitle(), b.displayTitle())))
        return byTitle;
    return compareNewest(a, b);
}

bool recordingLess(RecordingSort sort, const Recording &a, const Recording &b)
{
    return compareRecordings(sort, a, b) < 0;
}

} // namespace mirelune
