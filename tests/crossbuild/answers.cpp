// Every reading form's answer to one fixed set of replies, as bits, one line
// a call: the reply, the channel, the entry point and its answer. The i386
// and the x86-64 build must print the very same lines (compare.sh): the
// same conversion, the same exact scaled product and rounding, the same
// narrowing to a single, on either processor.
#include "doors/door.h"
#include "support/calls.h"
#include "support/fake_line.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// What the meter sends before and after the fields, and what may stand in
// them: digits, a point, signs, exponents, spaces, the filler, a comma, a
// NUL and line ends, so that every path of the conversion is taken.
constexpr char FIELD_CHARACTERS[] = "0123456789012345678901234567890123456789....++--eEEe    x,\r\n";
constexpr int FIELD_ALPHABET = sizeof FIELD_CHARACTERS - 1;
constexpr int RANDOM_REPLIES = 4000;
constexpr uint32_t SEED = 20261222u;

const char *const REPLIES[] = {
    "pH  7.012 \r\n", "mV  -123 \r\n", "t   25\r\n", "pH  2.675 \r\n", "pH  0.005 \r\n",
    "pH  0.125 \r\n", "mV  12.5 \r\n", "mV  -1.5 \r\n", "pH  -0.00\r\n", "pH  E5120\r\n",
    "pH  9E999\r\n", "pH  1E-99\r\n", "pH  .    \r\n", "", "pH",
};

// Double channels, rounded half to even, wrapped, or no channel at all.
const double DOUBLE_CHANNELS[] = {0.0, 0.5, 1.5, 2.5, -0.4, 2.4999, 4294967298.0, 1e300, -0.0};

uint32_t next_random(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

std::vector<std::string> replies()
{
    std::vector<std::string> all(REPLIES, REPLIES + sizeof REPLIES / sizeof REPLIES[0]);
    uint32_t state = SEED;
    for (int k = 0; k < RANDOM_REPLIES; k++) {
        std::string reply = "pH  ";
        int length = static_cast<int>(next_random(&state) % 9);
        for (int c = 0; c < length; c++)
            reply += FIELD_CHARACTERS[next_random(&state) % FIELD_ALPHABET];
        if (next_random(&state) % 16 == 0)
            reply += std::string(1, '\0') + "9";
        reply += "\r\n";
        all.push_back(reply);
    }
    return all;
}

std::string hex_of(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out.empty() ? "-" : out;
}

uint64_t answer_bits(const host_call &c, const export_row &row)
{
    switch (row.result) {
    case result_type::INT32: return static_cast<uint32_t>(result_int(c));
    case result_type::DOUBLE: return bits_of(host_call_real(c));
    case result_type::CELL: return bits_of(*result_cell(c));
    case result_type::SINGLE: {
        float single = host_call_single(c);
        uint32_t bits;
        memcpy(&bits, &single, sizeof bits);
        return bits;
    }
    case result_type::TEXT: break;
    }
    return 0;
}

void print_call(const std::string &reply, const char *channel, call_builder call)
{
    fake::reset();
    fake::script_bytes(reply);
    host_call c = call.run();
    printf("%s %s %s %016llx\n", hex_of(reply).c_str(), channel, call.row().name,
           static_cast<unsigned long long>(answer_bits(c, call.row())));
}

}  // namespace

int main()
{
    require_door();
    const char *const integer_forms[] = {"ea", "ead", "stdea", "stdead", "stdeas", "peaD"};
    const char *const double_forms[] = {"eadouble", "stdeadouble"};
    for (const std::string &reply : replies()) {
        for (int32_t channel : {0, 1, 2, 3}) {
            char shown[16];
            snprintf(shown, sizeof shown, "%d", channel);
            for (const char *name : integer_forms)
                print_call(reply, shown, std::move(call_builder(name).arg(channel)));
        }
        for (double channel : DOUBLE_CHANNELS) {
            char shown[32];
            snprintf(shown, sizeof shown, "%.17g", channel);
            for (const char *name : double_forms)
                print_call(reply, shown, std::move(call_builder(name).arg(channel)));
        }
    }
    return 0;
}
