#pragma once

#include <QJsonObject>
#include <QString>

namespace mirelune {

// One recording that matches a library search, with the text around the match.
struct RecordingSearchHit {
    QString id;
    QString snippet;

    // "matchedIn" must be text or null when present; it is not kept.
    static RecordingSearchHit fromJson(const QJsonObject &json);
};

} // namespace mirelune
