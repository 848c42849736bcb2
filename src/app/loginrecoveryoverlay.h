#pragma once

#include "app/fullwindowoverlay.h"

namespace mirelune {

// Shown while an interrupted sign-in is being resumed.
class LoginRecoveryOverlay final : public FullWindowOverlay {
    Q_OBJECT
public:
    explicit LoginRecoveryOverlay(QWidget *parent);
};

} // namespace mirelune
