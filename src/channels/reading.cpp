#include "channels/channels.h"

#include "link/link.h"

#include <unistd.h>

namespace channels {

namespace {

constexpr char DEVICE_PATH[] = "/dev/ttyS0";

// The meter needs the line settled before a command and time to answer it.
constexpr useconds_t STEP_WAIT_US = 100 * 1000;

// Descriptor of the reading under way, kept for its close. A copy of the
// link's own port_fd on purpose: the close is handed the descriptor that
// this reading's open answered, while send and read use the link's.
int32_t reading_fd = 0;

}  // namespace

double ead(int32_t channel)
{
    const channel_row *row = channel_lookup(channel);

    // Neither a failed open nor a number that is no channel cuts the
    // transaction short: every reading opens, waits 300 ms in all, reads once
    // and closes. The waits are not resumed when a signal cuts them short.
    reading_fd = port_open(DEVICE_PATH);
    usleep(STEP_WAIT_US);
    if (row != nullptr)
        port_send(row->command, row->command_length);
    usleep(STEP_WAIT_US);
    reply_text reply = port_read_reply();

    // A number that is no channel converts the whole reply, which its
    // trailing space makes fail unless a NUL byte ends the text early.
    const unsigned char *field = reply.chars;
    int32_t field_length = sizeof reply.chars;
    if (row != nullptr) {
        field += row->field_start - 1;
        field_length = row->field_length;
    }
    double value;
    bool converted = parse_decimal(field, field_length, &value);

    // The close comes after the conversion, its result ignored.
    port_close(reading_fd);
    return converted ? value : NO_VALUE_READING;
}

}  // namespace channels
