// Whether bytes a user typed (a label, a note, a bench name, a file's
// text) are well-formed UTF-8: the one check of the tools, so that the
// JSON, the pages, the store and the terminal agree on what is text.
#pragma once

#include <stddef.h>
#include <string>

// The length of the well-formed UTF-8 sequence at BYTES (LEFT bytes from
// there to the end), or 0 when it is not one: a stray continuation byte,
// a cut sequence, an overlong form, a surrogate or a code point past
// U+10FFFF.
size_t utf8_length(const char *bytes, size_t left);

// Whether every byte of TEXT belongs to a well-formed sequence.
bool is_utf8(const std::string &text);

// U+FFFD, what the tools show in place of a byte that is not UTF-8.
constexpr char UTF8_REPLACEMENT[] = "\xef\xbf\xbd";
