#include "link/link.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Descriptor of the latest port_open (-1 when its open failed). Send and read
// take it from here, not from their caller; the close alone is handed its
// descriptor, and leaves this one as it was.
int32_t port_fd = 0;

constexpr useconds_t REPLY_WAIT_US = 100 * 1000;
constexpr int RECEIVE_BUFFER_SIZE = 4096;

}  // namespace

int32_t port_open(const char *path)
{
    // Non-blocking so that neither the open nor a read waits for the meter.
    // No O_NOCTTY, on purpose: the open stays the very call it has always
    // been, so a host without a controlling terminal still gains this line.
    port_fd = open(path, O_RDWR | O_NONBLOCK);

    // Zeroed first, so that a failing tcgetattr leaves no stack garbage in
    // the record that the later calls are still made with.
    termios settings;
    memset(&settings, 0, sizeof settings);
    // Unchecked, like every call here: a failed open still runs the whole
    // transaction, and the calls on -1 fail without touching any device.
    tcgetattr(port_fd, &settings);

    // Turn off all terminal processing: a raw channel of 8-bit characters
    // without parity. Stop bits, flow control and modem lines stay as found.
    cfmakeraw(&settings);
    // Output speed first, then input; no other terminal call (flush, drain,
    // modem lines) is made.
    cfsetospeed(&settings, B9600);
    cfsetispeed(&settings, B9600);
    // At once, neither waiting for output nor flushing a queue; unchecked.
    tcsetattr(port_fd, TCSANOW, &settings);
    return port_fd;
}

void port_send(const unsigned char *bytes, int32_t length)
{
    // One byte per write, results unchecked: a byte the line does not take
    // is lost, not retried, and the next one is still written.
    for (int32_t k = 0; k < length; k++)
        write(port_fd, bytes + k, 1);
}

reply_text port_read_reply()
{
    usleep(REPLY_WAIT_US);
    unsigned char received[RECEIVE_BUFFER_SIZE];
    // One read, no loop and no search for a line end: a reply still arriving
    // counts only as far as it has come. A failed read counts as nothing.
    ssize_t n = read(port_fd, received, sizeof received);
    return lay_out_reply(received, n);
}

// The descriptor comes from the caller, not from port_fd, and port_fd keeps
// the closed number; the result of close is ignored.
void port_close(int32_t fd)
{
    close(fd);
}
