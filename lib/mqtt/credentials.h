// The user name and password the publisher logs in with, from a file of two
// lines: the user name, then the password. The file must be the user's
// alone (no access for group or others), as a password file is; the
// password is never shown, logged or passed on the command line.
#pragma once

#include <string>

struct credentials {
    std::string user, password;
};

// Answers false with one sentence in *why (which never holds the password).
bool read_credentials(const std::string &path, credentials *out, std::string *why);
