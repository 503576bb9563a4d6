// A ZIP archive made in memory from named texts (Debian's libzip), so that
// the one writer of output files writes it as it writes any other file.
#pragma once

#include <string>
#include <vector>

struct zip_member {
    std::string name;   // a path inside the archive
    std::string bytes;
};

// The archive's bytes, each member deflated, in the order given. Answers
// false with one sentence in *why when libzip fails.
bool zip_archive_bytes(const std::vector<zip_member> &members, std::string *out, std::string *why);
