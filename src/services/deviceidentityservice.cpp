/*
 * Supplies the installation's id and a readable system name. The id lives in the preferences store
 * and is made only when none is found there, while the name is worked out anew on each load.
 */
#include "services/deviceidentityservice.h"

#include "platform/preferencekeys.h"
#include "platform/preferencesstore.h"

#include <QSysInfo>
#include <QUuid>

namespace mirelune {

DeviceIdentityService::DeviceIdentityService(std::shared_ptr<PreferencesStore> preferences)
    : m_preferences(std::move(preferences))
{}

DeviceIdentity DeviceIdentityService::load() const
{
    QString id = m_preferences->get(pref::deviceId);
    // An empty stored value counts as no id and is replaced.
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        m_preferences->set(pref::deviceId, id);
        // The id must be on disk before anyone reports it, or a crash would give this device a second id.
        m_preferences->sync();
    }
    return DeviceIdentity{id, operatingSystemName()};
}

QString DeviceIdentityService::operatingSystemName()
{
    if (QSysInfo::productType() == QLatin1String("windows"))
        return QStringLiteral("Windows");
    // Qt answers "unknown" when it can't tell, so that word is passed over like an empty one.
    const QString pretty = QSysInfo::prettyProductName();
    if (!pretty.isEmpty() && pretty != QLatin1String("unknown"))
        return pretty;
    const QString product = QSysInfo::productType();
    if (!product.isEmpty() && product != QLatin1String("unknown"))
        return product;
    // Last resort, a kernel name such as "linux".
    return QSysInfo::kernelType();
}

} // namespace mirelune
