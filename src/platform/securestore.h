#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace mirelune {

// Texts under keys in the system's secret store. Never a plain file.
// Operations throw AppError when the store cannot be reached or refuses.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;
};

} // namespace mirelune
