/* A pseudo-terminal has no modem lines, so the requests that read or set
 * them fail with ENOTTY where a serial port answers. libserialport gives up
 * its open on that failure; preloaded into its peer, this shim lets such a
 * request that the pseudo-terminal refused pass as done, with no line set.
 * The request itself still reaches the kernel, so system call counts stay
 * what they are on a real port.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

static int is_modem_request(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
           request == TIOCMBIC;
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real_ioctl)(int, unsigned long, void *);
    if (real_ioctl == 0)
        real_ioctl = (int (*)(int, unsigned long, void *))dlsym(RTLD_NEXT, "ioctl");
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);

    int result = real_ioctl(fd, request, argument);
    if (result == -1 && errno == ENOTTY && is_modem_request(request)) {
        if (request == TIOCMGET)
            *(int *)argument = 0;
        return 0;
    }
    return result;
}
