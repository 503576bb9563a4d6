/*
 * A stop signal is taken in one of two ways: wait_for_stop_signal collects a blocked one with
 * sigwait, while stop_request installs a handler that does nothing but set stop_flag. The mask and
 * handlers stop_request finds are kept in variables shared by the whole file, and pause() and
 * let_through use that saved mask to let signals in, so two requests must not overlap.
 */
#include "util/stop_signals.h"

#include <poll.h>
#include <pthread.h>

namespace {

volatile sig_atomic_t stop_flag = 0;
void request_stop(int) { stop_flag = 1; }

// What the stop request found, given back at its end.
sigset_t mask_before;
struct sigaction interrupt_before, terminate_before;

}  // namespace

sigset_t stop_signal_set()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    return stops;
}

sigset_t reading_signal_set()
{
    sigset_t held = stop_signal_set();
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGQUIT);
    return held;
}

signals_held::signals_held(const sigset_t &signals) { pthread_sigmask(SIG_BLOCK, &signals, &before_); }

signals_held::~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void with_stop_signals_blocked(const std::function<void()> &make_thread)
{
    signals_held held(stop_signal_set());
    make_thread();
}

int wait_for_stop_signal()
{
    sigset_t stops = stop_signal_set();
    int signal_number = 0;
    while (sigwait(&stops, &signal_number) != 0) {
    }
    return signal_number;
}

stop_request::stop_request()
{
    // Cleared before the handlers go in, so that a signal they catch is not wiped out.
    stop_flag = 0;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &interrupt_before);
    sigaction(SIGTERM, &action, &terminate_before);
    sigset_t stops = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &stops, &mask_before);
}

stop_request::~stop_request()
{
    // The mask goes back first: if it lets them in, a pending stop signal still meets
    // request_stop, not the restored handler, which by default ends the process.
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGINT, &interrupt_before, nullptr);
    sigaction(SIGTERM, &terminate_before, nullptr);
}

bool stop_request::requested() const { return stop_flag != 0; }

// ppoll swaps the mask and sleeps in one step, so no signal slips in between and leaves the sleep
// uninterrupted.
void stop_request::pause(const timespec &pause) const { ppoll(nullptr, 0, &pause, &mask_before); }

stop_request::let_through::let_through(const stop_request &)
{
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

stop_request::let_through::~let_through()
{
    sigset_t stops = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}
