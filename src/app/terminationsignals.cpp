/*
 * Turns termination signals into an ordinary quit of the event loop. The handler writes the
 * signal's number to one end of a socket pair, and a notifier on the other end wakes the loop,
 * which logs the number and quits.
 */
#include "app/terminationsignals.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace mirelune {

namespace {

// Written by the handler, read on the event loop: a signal handler may do nothing but write a byte.
int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    // The number fits in one byte: SIGTERM arrives as 15 and is logged as 15.
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

} // namespace

void quitOnTerminationSignals(QCoreApplication &app)
{
    // A second call finds the pair open and leaves the existing setup alone.
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        qCWarning(lcApp) << "termination signals not handled: no socket pair";
        // The signals then keep the handling they had before.
        return;
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app]() {
        char byte = 0;
        if (::read(g_signalPipe[1], &byte, 1) == 1)
            qCInfo(lcApp) << "ending on signal" << int(byte);
        app.quit();
    });
    // Handlers are installed last, when the pair and its reader are ready for the first byte.
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

} // namespace mirelune
