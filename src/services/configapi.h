#pragma once

#include "services/apibase.h"

#include <QJsonObject>
#include <QString>

#include <chrono>

namespace mirelune {

// Reads the client configuration document. No token: the document is the same for everyone, and the app
// version and platform headers let the backend see which builds still ask for it.
class ConfigApi final : public ApiBase {
public:
    static constexpr std::chrono::seconds kTimeout{10};

    explicit ConfigApi(QString baseUrl, std::shared_ptr<HttpClient> client = nullptr);

    // The document as a JSON object; throws HttpStatusError, DecodingError, TimeoutError or the transport's error.
    QCoro::Task<QJsonObject> fetch(QString version, QString platform) const;

    // This operating system's name as the backend knows platforms ("linux", "windows", "macos", ...).
    static QString platformName();
};

} // namespace mirelune
