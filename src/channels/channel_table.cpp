#include "channels/channels.h"

extern "C" const char EMPTY_TEXT_SYMBOL[] = "";

namespace channels {

namespace {

// Commands end with a carriage return and nothing else.
constexpr unsigned char PH_COMMAND[] = {'?', 'R', 'D', ' ', 'p', 'H', '\r'};
constexpr unsigned char MV_COMMAND[] = {'?', 'R', 'D', ' ', 'm', 'V', '\r'};
constexpr unsigned char T_COMMAND[] = {'?', 'R', 'D', ' ', 't', '\r'};

// Names in ISO-8859-1: B0 is the degree sign.
constexpr char PH_INTEGER_NAME[] = "pH*100";
constexpr char PH_REAL_NAME[] = "pH";
constexpr char MV_NAME[] = "mV";
constexpr char T_INTEGER_NAME[] = "T\xB0" "C *10";
constexpr char T_REAL_NAME[] = "T\xB0" "C";

constexpr channel_row channel_table[3] = {
    {PH_COMMAND, sizeof PH_COMMAND, 5, 5, 100, PH_INTEGER_NAME, PH_REAL_NAME},
    {MV_COMMAND, sizeof MV_COMMAND, 5, 4, 1, MV_NAME, MV_NAME},
    {T_COMMAND, sizeof T_COMMAND, 5, 2, 10, T_INTEGER_NAME, T_REAL_NAME},
};

}  // namespace

const channel_row *channel_lookup(int32_t channel)
{
    if (channel < 0 || channel > 2)
        return nullptr;
    return &channel_table[channel];
}

}  // namespace channels
