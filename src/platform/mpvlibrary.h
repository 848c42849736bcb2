#pragma once

#include <mpv/client.h>

namespace mirelune {

// libmpv's entry points, loaded when the first player starts. Linking libmpv pulls in hundreds of libraries whose
// start-up code runs before main (about 170 ms here), which a window that is only browsed should not pay for.
struct MpvLibrary {
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_set_property) setProperty = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_ret) commandRet = nullptr;
    decltype(&::mpv_command_async) commandAsync = nullptr;
    decltype(&::mpv_free_node_contents) freeNodeContents = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_get_property_string) getPropertyString = nullptr;
    decltype(&::mpv_free) free = nullptr;

    // Loads the library once; null (with a warning in the log) when it or one of its functions is missing.
    static const MpvLibrary *instance();
};

} // namespace mirelune
