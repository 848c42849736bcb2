#pragma once

#include "core/serviceregistry.h"
#include "providers/mystationsnotifier.h"

#include <memory>

namespace mirelune {

class MyStationsApi;

// Watches the whole account state, so every new access token builds a new client carrying it.
extern const Provider<std::shared_ptr<MyStationsApi>> myStationsApiProvider;

extern const StateProvider<MyStationsNotifier> myStationsProvider;

} // namespace mirelune
