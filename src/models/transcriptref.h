#pragma once

#include "core/orderedjsonobject.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

namespace mirelune {

// One transcript offered for an episode. Equal refs name the same transcript, so a ref is the key of the
// transcript cache.
struct TranscriptRef {
    QString url;
    // A MIME type or format name (WebVTT, SRT, JSON, HTML ...).
    QString type;
    QString language;

    static TranscriptRef fromJson(const QJsonObject &json);
    // "url" always; "type" and "language" only when not empty.
    OrderedJsonObject toJson() const;

    bool operator==(const TranscriptRef &) const = default;
};

size_t qHash(const TranscriptRef &ref, size_t seed = 0);

} // namespace mirelune
