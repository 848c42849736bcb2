#pragma once

#include <QString>

namespace mirelune {

// A key of the preferences store with the type of what it holds and what a missing value means. The store reads
// and writes values of these types only (QString, qint64, double, bool); the program's keys are listed in
// platform/preferencekeys.h.
template <class T> struct PreferenceKey {
    using Value = T;
    // The key as stored; kept exactly, since the stores of earlier runs use it.
    const char *name;
    // What a missing or unreadable value gives.
    T fallback{};

    QString text() const { return QString::fromLatin1(name); }
};

} // namespace mirelune
