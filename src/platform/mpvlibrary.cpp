/*
 * Opens libmpv at run time and fills a table of function pointers through which it is called. The
 * table is handed out only when every listed function was found; otherwise callers get null. The
 * first request does the loading and later ones share its outcome.
 */
#include "platform/mpvlibrary.h"

#include "core/logging.h"

#include <QLibrary>

namespace mirelune {

namespace {

// Stores the symbol's address in the pointer type of the table's field, which must match the
// function's real signature because the cast checks nothing.
template <class F> bool resolve(QLibrary &library, const char *name, F &out)
{
    out = reinterpret_cast<F>(library.resolve(name));
    if (!out)
        qCWarning(lcPlayback) << "libmpv: function missing:" << name;
    return out != nullptr;
}

// The upper 16 bits of the API version are its major number: 0x00020003 >> 16 gives 2.
std::unique_ptr<MpvLibrary> load()
{
    // The major version the headers were written for; the library is never unloaded.
    static QLibrary library(QStringLiteral("mpv"), MPV_CLIENT_API_VERSION >> 16);
    if (!library.load()) {
        qCWarning(lcPlayback).noquote() << QStringLiteral("libmpv: could not be loaded: ") + library.errorString();
        return nullptr;
    }
    auto lib = std::make_unique<MpvLibrary>();
    // The chain stops at the first missing function, so the log names just that one.
    const bool complete =
        resolve(library, "mpv_create", lib->create) && resolve(library, "mpv_initialize", lib->initialize) &&
        resolve(library, "mpv_terminate_destroy", lib->terminateDestroy) &&
        resolve(library, "mpv_set_option_string", lib->setOptionString) &&
        resolve(library, "mpv_set_property", lib->setProperty) &&
        resolve(library, "mpv_observe_property", lib->observeProperty) &&
        resolve(library, "mpv_set_wakeup_callback", lib->setWakeupCallback) &&
        resolve(library, "mpv_wait_event", lib->waitEvent) && resolve(library, "mpv_command", lib->command) &&
        resolve(library, "mpv_command_ret", lib->commandRet) &&
        resolve(library, "mpv_command_async", lib->commandAsync) &&
        resolve(library, "mpv_free_node_contents", lib->freeNodeContents) &&
        resolve(library, "mpv_error_string", lib->errorString) &&
        resolve(library, "mpv_set_property_string", lib->setPropertyString) &&
        resolve(library, "mpv_get_property_string", lib->getPropertyString) && resolve(library, "mpv_free", lib->free);
    return complete ? std::move(lib) : nullptr;
}

} // namespace

const MpvLibrary *MpvLibrary::instance()
{
    // Initialised once, even when threads race to get here. A failed load is remembered too, so
    // null stays the answer until the program restarts.
    static const std::unique_ptr<MpvLibrary> library = load();
    return library.get();
}

} // namespace mirelune
