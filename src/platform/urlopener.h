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

// Used until the application installs the real opener: a program without a desktop cannot open anything.
class NoUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl &) override { return false; }
};

} // namespace mirelune
