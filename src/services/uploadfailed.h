#pragma once

#include "core/apperror.h"

#include <QString>

namespace mirelune {

// The backend refused an upload: its status code and the error text it gave (or "HTTP <code>").
class UploadFailed : public AppError {
public:
    UploadFailed(int code, QString error);

    int code() const { return m_code; }
    const QString &error() const { return m_error; }

private:
    int m_code;
    QString m_error;
};

} // namespace mirelune
