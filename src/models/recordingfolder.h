#pragma once

#include "models/orderedjson.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirelune {

// A folder of the recordings library.
struct RecordingFolder {
    QString id;
    QString name;
    // None is the top level.
    std::optional<QString> parentId = std::nullopt;

    static RecordingFolder fromJson(const QJsonObject &json);
    // "id", "name", "parentId" (null at the top level).
    JsonFields toJsonFields() const;
    QByteArray toJsonText() const;
};

} // namespace mirelune
