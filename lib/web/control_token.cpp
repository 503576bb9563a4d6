/*
 * Makes a control token from kernel randomness and compares a presented one with it.
 */
#include "control_token.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

std::string new_control_token(std::string *why)
{
    unsigned char bytes[CONTROL_TOKEN_BYTES];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so got marks where the next call goes on.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::string("the kernel gave no random bytes for the control token: ") + strerror(errno);
            return "";
        }
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: a byte 0xa7 becomes a7, so 16 bytes make 32 characters.
        token += hex[b >> 4];
        token += hex[b & 0xf];
    }
    return token;
}

bool token_matches(const std::string &token, const std::string &given)
{
    // An empty token matches nothing, not even an empty given.
    if (token.empty() || given.size() != token.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); i++)
        difference |= static_cast<unsigned char>(token[i] ^ given[i]);
    return difference == 0;
}
