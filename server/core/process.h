#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every program the server runs (ffmpeg, ffprobe, espeak-ng) starts here: from an argument vector, never through a
// shell, with standard input from /dev/null unless it is fed, and without the descriptors the server has open.

struct ProgramLimits {
    // The program is killed when it runs longer.
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    // More standard output than this ends the run as a failure; 0 lets `onOutput` decide alone.
    std::size_t maxOutputBytes = 0;
    // Standard error goes to the server's own (for the log) instead of /dev/null.
    bool keepStandardError = false;
    // Set from another thread to end the run early (the server stopping).
    const std::atomic<bool> *cancel = nullptr;
};

// Runs `argv` to its end, handing its standard output to `onOutput` as it arrives; `onOutput` answering false kills
// it. True when it ran to its end within the limits and exited with status 0.
bool runProgram(const std::vector<std::string> &argv, const ProgramLimits &limits,
                const std::function<bool(std::string_view)> &onOutput = {});

// The whole standard output of a successful run, which `limits.maxOutputBytes` must bound.
std::optional<std::string> programOutput(const std::vector<std::string> &argv, const ProgramLimits &limits);

// A program fed through a pipe for as long as it runs (an encoder reading a live stream): its standard input is the
// pipe whose write end `input` is (the caller closes it), its output goes to /dev/null, its standard error to the
// server's. Nothing, with `error` set, when it cannot be started.
struct FedProgram {
    pid_t pid = -1;
    int input = -1;
};
std::optional<FedProgram> startFedProgram(const std::vector<std::string> &argv, std::string &error);

// True once the child `pid` has exited; it is then reaped.
bool childExited(pid_t pid);
// Asks the child to end (SIGTERM), gives it `grace`, then kills it; it is reaped either way.
void endChild(pid_t pid, std::chrono::milliseconds grace);
