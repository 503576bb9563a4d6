// JSON as the tools write it (the page and its API, the MQTT messages):
// text escaped so that any bytes a user typed stay one valid string,
// numbers that are not finite as null.
#pragma once

#include <string>

// TEXT as a JSON string, quotes included. Control characters are escaped;
// bytes that are not UTF-8 become U+FFFD, so that the answer always parses.
std::string json_string(const std::string &text);

// VALUE with up to ten significant digits, or null when it is not finite.
std::string json_number(double value);

// VALUE with DECIMALS digits after the point, or null when it is not finite.
std::string json_fixed(double value, int decimals);
