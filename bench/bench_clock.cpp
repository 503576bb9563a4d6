/*
 * Pins the calling thread to its current processor, or leaves affinity unchanged.
 */
#include "bench_clock.h"

#include <sched.h>

void stay_on_this_cpu()
{
    int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}
