#pragma once

#include "core/serviceregistry.h"

#include <QString>

namespace mirelune {

// The folders the program keeps files in. Features add their own sub-folders ("recordings", "uploads", ...).
struct AppDirectories {
    // The user's documents folder (live recordings until uploaded).
    QString documents;
    // The per-user folder for application data (the upload queue, offline copies).
    QString support;
    // What may be deleted at any time (artwork, the player's cache).
    QString cache;
    // What lives only while the program runs.
    QString temporary;

    // The system's folders for this application (QStandardPaths). Only the composition root uses them.
    static AppDirectories standard();

    bool operator==(const AppDirectories &) const = default;
};

// The folders above, wired by the composition root; tests give temporary ones.
extern const Provider<AppDirectories> appDirectoriesProvider;

} // namespace mirelune
