// The token that lets one browser, the teacher's, control a session: a
// random secret from the kernel, shown once in the address serve prints.
#pragma once

#include <string>

constexpr size_t CONTROL_TOKEN_BYTES = 16;

// CONTROL_TOKEN_BYTES random bytes from the kernel as lowercase hex, or an
// empty text (with the reason in *why) when the kernel gave none.
std::string new_control_token(std::string *why);

// Whether GIVEN is the token, in a time that depends on the token's length
// alone, not on where the two first differ.
bool token_matches(const std::string &token, const std::string &given);
