#include "util/stop_signals.h"

#include <pthread.h>
#include <signal.h>

void with_stop_signals_blocked(const std::function<void()> &make_thread)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    make_thread();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
