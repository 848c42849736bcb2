#pragma once

// Helpers of the tests that drive the real libmpv engine against local servers.

#include "platform/audioenginempv.h"

#include <QHostAddress>
#include <QTcpServer>

#include <QCoroTask>

#include <exception>
#include <memory>

namespace mirelune::enginetest {

// libmpv without a sound device.
inline MpvAudioEngine::Options nullOutput()
{
    MpvAudioEngine::Options options;
    options.audioOutput = "null";
    return options;
}

// Runs a task to its end on the event loop; the outcome is read once `done` is set.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

inline std::shared_ptr<Outcome> launch(QCoro::Task<> task)
{
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<> t, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), outcome);
    return outcome;
}

// A loopback port that was free a moment ago.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace mirelune::enginetest
