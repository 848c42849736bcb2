/*
 * Builds the upload queue's notifier and wires it to the events that set it going: a usable access
 * token and the network coming back. A new or changed token in storeProvider, or one already there
 * at build time, leads to resume(); a return to Online leads to networkReturned(). The callbacks
 * hold the notifier only weakly, so they do nothing once its owners have let it go.
 */
#include "providers/uploadsproviders.h"

#include "platform/appdirectories.h"
#include "providers/uploadsnotifier.h"
#include "quillet/providers/quilletproviders.h"

#include <QNetworkInformation>

#include <memory>

namespace mirelune {

const Provider<QString> uploadStagingDirProvider{"uploadStagingDirProvider", [](Ref &ref) -> QString {
                                                     return ref.read(appDirectoriesProvider).support +
                                                            QStringLiteral("/uploads");
                                                 }};

const StateProvider<UploadsNotifier> uploadsProvider{
    "uploadsProvider", [](Ref &ref) {
        auto notifier = std::make_shared<UploadsNotifier>(ref, ref.read(uploadStagingDirProvider));
        const std::weak_ptr<UploadsNotifier> weak = notifier;
        const auto hasToken = [](const QuilletState &s) { return s.accessToken && !s.accessToken->isEmpty(); };
        ref.listen(storeProvider, [weak, hasToken](const QuilletState &previous, const QuilletState &next) {
            // Going from no token to "a", or from "a" to a renewed "b", resumes the queue; a
            // sign-out or a change elsewhere in the state does not.
            if (auto owner = weak.lock(); owner && hasToken(next) && previous.accessToken != next.accessToken)
                owner->resume();
        });
        if (hasToken(ref.read(storeProvider))) {
            // After this build has finished, so the first upload reads a complete registry.
            QMetaObject::invokeMethod(
                &ref.registry(),
                [weak]() {
                    if (auto owner = weak.lock())
                        owner->resume();
                },
                Qt::QueuedConnection);
        }
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            QNetworkInformation *info = QNetworkInformation::instance();
            // The context object is the application-wide instance, which can outlive this entry,
            // so the connection has to be cut by hand on dispose.
            const QMetaObject::Connection connection = QObject::connect(
                info, &QNetworkInformation::reachabilityChanged, info,
                [weak](QNetworkInformation::Reachability reachability) {
                    if (auto owner = weak.lock(); owner && reachability == QNetworkInformation::Reachability::Online)
                        owner->networkReturned();
                });
            ref.onDispose([connection]() { QObject::disconnect(connection); });
        }
        return notifier;
    }};

} // namespace mirelune
