#pragma once

namespace zantir {

// Material, background, texture and pixel colour; channels nominally from 0 to 1.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

}  // namespace zantir
