/* A wall clock set by the test, preloaded into a program (LD_PRELOAD):
 * VANTREL_FAKE_CLOCK=SECONDS (since 1970, UTC; past 2038 too) is the
 * moment the process starts, and the clock runs on from there at the real
 * pace. Only the wall clock moves: the monotonic clock,
 * by which readings are spaced and timed, is left alone.
 *
 * Every way a program of this C library reads the wall clock goes through
 * here, the 64-bit ones (clock_gettime, gettimeofday, time on x86-64, and
 * their __*64 twins on i386) and the 32-bit ones of i386. A 32-bit call
 * past 2038 fails as the C library's own does, with EOVERFLOW: a program
 * that still keeps a moment in a 32-bit time_t meets that failure in the
 * test, not twelve years later. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

struct kernel_timespec {
    int64_t seconds;
    int64_t nanoseconds;
};

static int kernel_clock(clockid_t clock, struct kernel_timespec *now)
{
#ifdef __i386__
    return (int)syscall(SYS_clock_gettime64, clock, now);
#else
    struct timespec t;
    int status = (int)syscall(SYS_clock_gettime, clock, &t);
    now->seconds = t.tv_sec;
    now->nanoseconds = t.tv_nsec;
    return status;
#endif
}

static int is_wall_clock(clockid_t clock) { return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE; }

static int fake_set;
static int64_t start_ns, monotonic_start_ns;

static int64_t monotonic_ns(void)
{
    struct kernel_timespec t;
    kernel_clock(CLOCK_MONOTONIC, &t);
    return t.seconds * 1000000000 + t.nanoseconds;
}

/* Read once, as the program is loaded, before any of its threads. */
__attribute__((constructor)) static void read_the_setting(void)
{
    const char *text = getenv("VANTREL_FAKE_CLOCK");
    char *end = NULL;
    if (text == NULL || *text == '\0')
        return;
    long long seconds = strtoll(text, &end, 10);
    if (*end != '\0')
        return;
    fake_set = 1;
    start_ns = (int64_t)seconds * 1000000000;
    monotonic_start_ns = monotonic_ns();
}

static int wall_clock(clockid_t clock, struct kernel_timespec *now)
{
    if (!fake_set || !is_wall_clock(clock))
        return kernel_clock(clock, now);
    int64_t fake = start_ns + (monotonic_ns() - monotonic_start_ns);
    now->seconds = fake / 1000000000;
    now->nanoseconds = fake % 1000000000;
    return 0;
}

/* A moment that a 32-bit time_t cannot hold. */
static int overflows(int64_t seconds) { return sizeof(time_t) < 8 && (seconds > INT32_MAX || seconds < INT32_MIN); }

int clock_gettime(clockid_t clock, struct timespec *out)
{
    struct kernel_timespec now;
    if (wall_clock(clock, &now) != 0)
        return -1;
    if (overflows(now.seconds)) {
        errno = EOVERFLOW;
        return -1;
    }
    out->tv_sec = (time_t)now.seconds;
    out->tv_nsec = (long)now.nanoseconds;
    return 0;
}

int gettimeofday(struct timeval *restrict out, void *restrict zone)
{
    (void)zone;
    struct kernel_timespec now;
    wall_clock(CLOCK_REALTIME, &now);
    if (overflows(now.seconds)) {
        errno = EOVERFLOW;
        return -1;
    }
    out->tv_sec = (time_t)now.seconds;
    out->tv_usec = (suseconds_t)(now.nanoseconds / 1000);
    return 0;
}

time_t time(time_t *out)
{
    struct kernel_timespec now;
    wall_clock(CLOCK_REALTIME, &now);
    if (overflows(now.seconds)) {
        errno = EOVERFLOW;
        now.seconds = -1;
    }
    if (out != NULL)
        *out = (time_t)now.seconds;
    return (time_t)now.seconds;
}

#ifdef __i386__
/* The C library's 64-bit forms on i386, as a program built with
 * _TIME_BITS=64 calls them. */
struct timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
struct timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};

int __clock_gettime64(clockid_t clock, struct timespec64 *out)
{
    struct kernel_timespec now;
    if (wall_clock(clock, &now) != 0)
        return -1;
    out->tv_sec = now.seconds;
    out->tv_nsec = (int32_t)now.nanoseconds;
    return 0;
}

int __gettimeofday64(struct timeval64 *restrict out, void *restrict zone)
{
    (void)zone;
    struct kernel_timespec now;
    wall_clock(CLOCK_REALTIME, &now);
    if (out != NULL) {
        out->tv_sec = now.seconds;
        out->tv_usec = now.nanoseconds / 1000;
    }
    return 0;
}

int64_t __time64(int64_t *out)
{
    struct kernel_timespec now;
    wall_clock(CLOCK_REALTIME, &now);
    if (out != NULL)
        *out = now.seconds;
    return now.seconds;
}
#endif
