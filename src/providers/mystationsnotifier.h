#pragma once

#include "core/asyncstate.h"
#include "core/singleflight.h"
#include "core/stateowner.h"
#include "models/radiostation.h"

#include <QList>
#include <QPointer>

#include <QCoroTask>

namespace mirelune {

class Ref;
class ServiceRegistry;

// The signed-in user's own stations as the backend keeps them. Without an access token the list is empty and
// changes do nothing.
class MyStationsNotifier final : public StateOwner<AsyncState<QList<RadioStation>>> {
public:
    explicit MyStationsNotifier(Ref &ref);

    // Joins a load that is running instead of starting a second one.
    QCoro::Task<> load();
    // Each sends the change, then reloads; a failure of the request reaches the caller and skips the reload.
    QCoro::Task<> add(RadioStation station);
    QCoro::Task<> update(RadioStation station);
    QCoro::Task<> remove(QString id);

    // The user's own station with this id in the loaded list, if any.
    std::optional<RadioStation> ownStation(const QString &stationuuid) const;

private:
    QCoro::Task<> _load();
    std::optional<QString> accessToken() const;

    QPointer<ServiceRegistry> m_registry;
    SingleFlight<void> m_load;
};

} // namespace mirelune
