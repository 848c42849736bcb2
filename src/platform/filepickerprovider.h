#pragma once

#include "core/serviceregistry.h"
#include "platform/filepicker.h"

#include <memory>

namespace mirelune {

// The platform's file dialogs, wired by the composition root; tests give a picker that answers for the user.
extern const Provider<std::shared_ptr<FilePicker>> filePickerProvider;

} // namespace mirelune
