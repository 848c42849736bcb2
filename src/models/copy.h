#pragma once

#include <QString>
#include <QStringList>

namespace mirelune {

// The texts the backend may replace, with their built-in wording.
class Copy {
public:
    // The accepted keys in editor order.
    static const QStringList &all();
    // The built-in text of a key; "" for unknown keys.
    static QString builtIn(const QString &key);
};

} // namespace mirelune
