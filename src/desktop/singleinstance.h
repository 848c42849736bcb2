#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace mirelune {

// One program per session: the first start owns the player's bus name; a later start hands what it was asked to
// open to that one and ends.
class SingleInstance {
public:
    enum class Outcome {
        // This process runs the program (it owns the name, or there is no session bus to share).
        first,
        // A running program took the request; this process should end.
        handedOver,
        // A program runs but did not answer.
        failed,
    };

    // `uri` is what to open, already made absolute (see openArgumentUri); none only raises the window.
    static Outcome claimOrHandOver(QDBusConnection bus, const std::optional<QString> &uri, QString *error);

    // A command-line argument as an address the running program can open: URLs as given, a path made absolute
    // against `workingDir`, since the running program has its own.
    static QString openArgumentUri(const QString &argument, const QString &workingDir);
};

} // namespace mirelune
