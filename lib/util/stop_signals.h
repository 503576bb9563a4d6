// The stop signals, SIGINT and SIGTERM, in one place: how a thread holds
// them back, how the sampling run takes them as a request to stop, and how
// a command that only waits takes them. Masks are set with pthread_sigmask
// alone: the program has threads (the page's server, the broker's client),
// and a thread made while the signals are held inherits the hold, so that
// they come to the one thread that takes them.
#pragma once

#include <csignal>
#include <ctime>
#include <functional>

// SIGINT and SIGTERM.
sigset_t stop_signal_set();
// The stop signals and SIGHUP and SIGQUIT: none of them may cut a reading
// of the meter short.
sigset_t reading_signal_set();

// Holds SIGNALS back in this thread while it lives; gives back the mask
// found.
class signals_held {
public:
    explicit signals_held(const sigset_t &signals);
    ~signals_held();
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

private:
    sigset_t before_;
};

// Makes a thread with the stop signals held back, so that it never takes
// them: they are the command's.
void with_stop_signals_blocked(const std::function<void()> &make_thread);

// For a command that only waits (serve --class): blocks until SIGINT or
// SIGTERM comes to this thread, which must hold them back.
int wait_for_stop_signal();

// The stop request of a sampling run: SIGINT and SIGTERM caught as a flag,
// held back except inside pause() and while a let_through lives. One at a
// time; its end gives back the handlers and the mask found.
class stop_request {
public:
    stop_request();
    ~stop_request();
    stop_request(const stop_request &) = delete;
    stop_request &operator=(const stop_request &) = delete;

    bool requested() const;
    // Sleeps for PAUSE with the stop signals let through, so that one that
    // came meanwhile, or comes now, ends it at once.
    void pause(const timespec &pause) const;

    // While one lives, a stop signal is let through at once and interrupts
    // what blocks (a prompt waiting for a line: no SA_RESTART).
    class let_through {
    public:
        explicit let_through(const stop_request &request);
        ~let_through();
        let_through(const let_through &) = delete;
        let_through &operator=(const let_through &) = delete;
    };
};
