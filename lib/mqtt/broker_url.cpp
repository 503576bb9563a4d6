/*
 * Takes a broker's URL apart into host, port and TLS, and joins host and port again for messages.
 * parse_broker_url stops at the first rule the text breaks, with false and the reason in *why. It
 * fills a local and copies it out at the end, so a refused text leaves the caller's url as it was.
 */
#include "mqtt/broker_url.h"

#include <cstdlib>

namespace {

bool is_digits(const std::string &text)
{
    if (text.empty())
        return false;
    // A character below '0' wraps to a huge unsigned number, so one comparison covers both ends.
    for (char c : text)
        if (static_cast<unsigned>(c - '0') >= 10U)
            return false;
    return true;
}

// Letters, digits, dots and hyphens: a host name or an IPv4 address.
bool is_host_name(const std::string &text)
{
    if (text.empty() || text.size() > 253)
        return false;
    for (char c : text) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && static_cast<unsigned>(c - '0') >= 10U && c != '.' && c != '-')
            return false;
    }
    return true;
}

// Checks the characters and asks for a colon, which tells it from an IPv4 address; how the groups
// are laid out is not looked at.
bool is_ipv6_text(const std::string &text)
{
    if (text.size() < 2)
        return false;
    for (char c : text) {
        bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || static_cast<unsigned>(c - '0') < 10U;
        if (!hex && c != ':' && c != '.')
            return false;
    }
    return text.find(':') != std::string::npos;
}

// Returns false so that a check can give its reason and leave in one statement.
bool refuse(std::string *why, const std::string &text, const std::string &reason)
{
    *why = "the broker URL \"" + text + "\" " + reason;
    return false;
}

}  // namespace

bool parse_broker_url(const std::string &text, broker_url *url, std::string *why)
{
    broker_url parsed;
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
        parsed.port = MQTT_PORT;
    } else if (text.rfind("mqtts://", 0) == 0) {
        rest = text.substr(8);
        parsed.port = MQTTS_PORT;
        parsed.tls = true;
    } else {
        return refuse(why, text, "does not begin with mqtt:// or mqtts://");
    }
    // Said without the URL, which would show the password.
    if (rest.find('@') != std::string::npos) {
        *why = "the broker URL holds a user name or password: give them in a file with --credentials FILE";
        return false;
    }
    // One closing slash is let through; any other counts as a path below.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find('/') != std::string::npos || rest.find('?') != std::string::npos)
        return refuse(why, text, "has a path after the host: a broker URL is mqtt://HOST[:PORT]");

    std::string port_text;
    // An IPv6 address has colons of its own, so only the brackets show where the port begins.
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return refuse(why, text, "opens an IPv6 address with [ and does not close it");
        parsed.host = rest.substr(1, close - 1);
        if (!is_ipv6_text(parsed.host))
            return refuse(why, text, "has no IPv6 address between [ and ]");
        std::string after = rest.substr(close + 1);
        if (!after.empty() && after[0] != ':')
            return refuse(why, text, "has text after the IPv6 address that is not :PORT");
        port_text = after.empty() ? "" : after.substr(1);
        // An empty port_text means no port was given and keeps the scheme's default, so a bare
        // colon has to be caught here.
        if (after == ":")
            return refuse(why, text, "has a colon but no port number after it");
    } else {
        size_t colon = rest.find(':');
        // Without a colon, npos takes the whole rest as the host.
        parsed.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = rest.substr(colon + 1);
            if (port_text.empty())
                return refuse(why, text, "has a colon but no port number after it");
        }
        if (parsed.host.empty())
            return refuse(why, text, "names no host");
        if (!is_host_name(parsed.host))
            return refuse(why, text, "names no host: a host is a name, an IPv4 address or [an IPv6 address]");
    }
    if (!port_text.empty()) {
        // Five digits at most keep strtol within range; anything else becomes 0 and fails the
        // range test, as 70000 does by its size.
        long port = is_digits(port_text) && port_text.size() <= 5 ? strtol(port_text.c_str(), nullptr, 10) : 0;
        if (port < 1 || port > 65535)
            return refuse(why, text, "has no port from 1 to 65535 after the colon");
        parsed.port = static_cast<int>(port);
    }
    *url = parsed;
    return true;
}

std::string show_broker(const broker_url &url)
{
    // Parsing took the brackets off; without them the port would read as part of the address.
    bool ipv6 = url.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}
