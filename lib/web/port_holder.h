// Which program listens on a TCP port, as /proc shows it, so that a
// refusal to listen names what holds the address.
#pragma once

#include <string>

// "NAME (pid N)" of a process with a socket listening on PORT of HOST
// (numeric IPv4), or on every address; empty when none is found or the
// process is hidden from us (another user's, without the right to look).
std::string port_holder(const std::string &host, int port);
