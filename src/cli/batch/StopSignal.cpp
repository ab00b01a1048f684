#include "cli/batch/StopSignal.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace sowmere::cli {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void onStopSignal(int signalNumber) { g_stopSignal = signalNumber; }

}  // namespace

void installStopHandlers() {
    g_stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopSignalled() { return g_stopSignal != 0; }

void SignalPacing::wait(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // In short slices: a signal that lands just before a slice begins cuts the wait at its
    // end, not at the end of the whole delay.
    while (!stopRequested()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
        timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        nanosleep(&t, nullptr);  // a signal ends it early; the loop looks again
    }
}

}  // namespace sowmere::cli
