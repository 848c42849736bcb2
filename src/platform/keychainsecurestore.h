#pragma once

#include "platform/securestore.h"

namespace mirelune {

// The system keyring (Secret Service on Linux) through qtkeychain. There is no plain-file fallback: when no
// keyring is reachable every operation throws and nothing is kept.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("Mirelune"));

    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;

private:
    QString m_service;
};

} // namespace mirelune
