#pragma once

#include "platform/urlopener.h"

namespace mirelune {

// Opens URLs with the desktop's default handler (the system browser for web addresses).
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

} // namespace mirelune
