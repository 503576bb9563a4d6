// The stop signals (SIGINT, SIGTERM) are the command's to take: a thread
// made by a library (a network client's, a server's) is made with them
// blocked, so that Ctrl-C always reaches the thread that samples.
#pragma once

#include <functional>

// Runs MAKE_THREAD with SIGINT and SIGTERM blocked in the calling thread
// (pthread_sigmask), so that the thread it makes inherits the mask; the
// caller's mask is as it was afterwards.
void with_stop_signals_blocked(const std::function<void()> &make_thread);
