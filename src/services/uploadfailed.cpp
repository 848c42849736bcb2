/*
 * Composes the AppError message from code and error before error is moved into its member.
 */
#include "services/uploadfailed.h"

namespace mirelune {

UploadFailed::UploadFailed(int code, QString error)
    : AppError(QStringLiteral("UploadFailed(") + QString::number(code) + QStringLiteral("): ") + error), m_code(code),
      m_error(std::move(error))
{}

} // namespace mirelune
