#pragma once

namespace zantir {

// Material, background, texture and pixel colour; channels nominally from 0 to 1.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// Channel by channel in float, each a single rounding, so that a formula written with these
// rounds exactly as written out per channel.
inline Color operator+(const Color& a, const Color& b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}

inline Color operator*(float s, const Color& a) {
    return {s * a.r, s * a.g, s * a.b};
}

inline Color operator*(const Color& a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}

}  // namespace zantir
