#include "qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr int QUIET_MODULES = 4;

struct qr_free {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

}  // namespace

std::string qr_code_svg(const std::string &text, std::string *why)
{
    // Level M: a phone reads it off a projected picture that is a little out of focus.
    std::unique_ptr<QRcode, qr_free> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
    if (!code) {
        *why = std::string("cannot make the QR code of ") + text + ": " + strerror(errno);
        return "";
    }
    int width = code->width, side = width + 2 * QUIET_MODULES;
    std::string size = std::to_string(side);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + size + " " + size +
                      "\" shape-rendering=\"crispEdges\"><rect width=\"" + size + "\" height=\"" + size +
                      "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // One square a dark module (the low bit of each of libqrencode's bytes).
    for (int y = 0; y < width; y++)
        for (int x = 0; x < width; x++)
            if (code->data[y * width + x] & 1)
                svg += "M" + std::to_string(x + QUIET_MODULES) + " " + std::to_string(y + QUIET_MODULES) + "h1v1h-1z";
    return svg + "\"/></svg>\n";
}
