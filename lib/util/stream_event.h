// One event of a stream a page follows (the live view's samples, the class
// view's changes): its number, by which a viewer resumes, and its JSON.
#pragma once

#include <cstdint>
#include <string>

struct stream_event {
    uint64_t seq;
    std::string json;
};
