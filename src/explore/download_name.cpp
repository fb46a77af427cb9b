/*
 * Turns the Julia constant into a plain file name and gives a scene's outputs that name. The name
 * is built first and filtered afterwards, so the filter also covers whatever the number formatting
 * produced.
 */
#include "explore/download_name.h"

#include <cstdio>

#include "explore/short_number.h"

namespace zantir {

std::string downloadName(const SceneParams& params, int serial) {
    const Quaternion& c = params.juliaConstant;
    std::string name = "julia-c" + shortNumber(c.r);
    const auto part = [&](double value, char unit) {
        // A zero part is left out. Positive parts need their plus added here, while negative ones
        // bring their own sign.
        if (value == 0.0) return;
        if (value > 0.0) name.push_back('+');
        name.append(shortNumber(value));
        name.push_back(unit);
    };
    part(c.i, 'i');
    part(c.j, 'j');
    part(c.k, 'k');
    for (char& ch : name) {
        const bool kept = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch == '.' ||
                          ch == '+' || ch == '-';
        if (!kept) ch = '-';  // "inf", "nan" cannot be, but the name must stay plain
    }
    if (serial > 0) {
        char counter[16];
        // Three digits are a minimum: 7 gives "-007" and 1000 gives "-1000". The longest int needs
        // 11 characters and the ending zero, which fits in 16.
        std::snprintf(counter, sizeof counter, "-%03d", serial);
        name += counter;
    }
    return name;
}

SceneParams withOwnOutputs(const SceneParams& params, const std::string& name) {
    SceneParams own = params;
    own.outputFile = name + ".tga";
    if (!own.pngFile.empty()) own.pngFile = name + ".png";
    if (!own.exrFile.empty()) own.exrFile = name + ".exr";
    return own;
}

}  // namespace zantir
