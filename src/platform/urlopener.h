#pragma once

#include <QUrl>

namespace mirelune {

// Opens a URL outside the program (the system browser for web addresses).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // False when the system reports that it could not open the URL.
    virtual bool open(const QUrl &url) = 0;
};

} // namespace mirelune
