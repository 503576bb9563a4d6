// meter_lock_hold DEVICE [TIMEOUT_MS]: takes the lock on DEVICE's line as
// the tools do, waiting up to TIMEOUT_MS (default 10000), says "held" on
// standard output, and keeps it until its standard input ends. The tests hold a meter with it against other programs.
#include "util/meter_lock.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: meter_lock_hold DEVICE [TIMEOUT_MS]\n");
        return 64;
    }
    int timeout_ms = argc == 3 ? atoi(argv[2]) : 10000;
    meter_lock lock;
    std::string why;
    lock_answer answer = lock.take(argv[1], timeout_ms, &why);
    if (answer != lock_answer::taken) {
        fprintf(stderr, "meter_lock_hold: %s\n", why.c_str());
        return lock_exit_code(answer);
    }
    printf("held\n");
    fflush(stdout);
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
