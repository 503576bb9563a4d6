// A QR code as an SVG picture (Debian's libqrencode), for the read-only
// address the page shows on the projector: a student's phone opens the
// page from it.
#pragma once

#include <string>

// TEXT as a QR code in SVG: dark modules on white with the quiet zone of
// four modules the standard asks for; empty with the reason when TEXT
// cannot be encoded.
std::string qr_code_svg(const std::string &text, std::string *why);
