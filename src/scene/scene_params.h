#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/color.h"
#include "geometry/quaternion.h"
#include "geometry/vec3.h"

namespace zantir {

// Two reals, for a keyword that takes a pair.
using Real2 = std::array<double, 2>;
// Four colours, for the palette.
using Palette = std::array<Color, 4>;

// The parameters of one image, as the parameter file gives them.
struct SceneParams {
    std::string outputFile;          // OUTPUT_TGAFILE, used exactly as written
    std::int16_t width = 0;          // XWIDTH_PIXELS, pixels
    std::int16_t height = 0;         // YWIDTH_PIXELS, pixels
    Vec3 topRight;                   // TOPRIGHT_CORNER, view-plane coordinates
    Vec3 bottomLeft;                 // BOTTOMLEFT_CORNER
    Vec3 center;                     // CENTER_POSITION
    double realWidth = 0.0;          // XWIDTH_REAL, view-plane units
    double realHeight = 0.0;         // YWIDTH_REAL, view-plane units
    std::int16_t viewFlags = 0;      // OR of 1 (corners given) and 2 (centre and widths given)
    Quaternion juliaConstant;        // QUAT_CONSTANT
    double nearSurface = 0.0;        // NEAR_SURFACE, world units
    double nearQuality = 0.0;        // NEAR_QUALITY, percent of nearSurface
    std::int16_t maxIterations = 0;  // MAX_ITERATIONS
    Color ambient;                   // COLOR_AMBIENT
    Color diffuse;                   // COLOR_DIFFUSE
    std::string textureFile;         // SPHERICAL_TGAMAP
    std::int16_t textureFlag = 0;
    Color backgroundTop;               // BACKGROUND_TOP
    Color backgroundBottom;            // BACKGROUND_BOTTOM
    std::int16_t backgroundFlags = 0;  // 2 when a background keyword was given
    Vec3 lightDirection;         // LIGHT_DIRECTION: where the light travels, view-frame coordinates
    double yaw = 0.0;            // YAW_ANGLE, degrees
    double pitch = 0.0;          // PITCH_ANGLE, degrees
    double roll = 0.0;           // ROLL_ANGLE, degrees
    bool continueFlag = false;   // "-continue" was given: resume the image in the file
    std::string pngFile;         // OUTPUT_PNGFILE: when named, the finished image is also a PNG
    std::int16_t antialias = 1;  // ANTIALIAS: n x n rays per pixel, 1 to 8
    std::string parameterFile;   // the file these were read from (no keyword), never written
    Real2 specular{};            // SPECULAR: highlight strength and (whole) exponent
    Color specularColor;         // SPECULAR_COLOR: colour of the highlight
    double shadows = 0.0;        // SHADOWS: 0 none, 1 hard, above 1 soft
    Real2 occlusion{};           // AMBIENT_OCCLUSION: samples along the normal, strength
    std::int16_t pngBits = 8;    // OUTPUT_PNGBITS: bits per channel of the PNG, 8 or 16
    Quaternion sliceNormal{0.0, 0.0, 0.0, 1.0};  // SLICE_NORMAL: the hyperplane shown, any length
    double sliceOffset = 0.0;                    // SLICE_OFFSET: its distance from the origin
    double gamma = 1.0;         // GAMMA: colours are encoded with the power 1 / gamma at output
    Quaternion skyLight;        // SKY_LIGHT: strength, then the light's r g b
    Quaternion fog;             // FOG: density per view-frame unit, then the fog's r g b
    Real2 orbitColoring{};      // ORBIT_COLORING: mode (0 off, 1 trap, 2 count) and mix
    Palette palette{};          // PALETTE: four stops of a cyclic colour gradient
    double perspective = 0.0;   // PERSPECTIVE: field of view across the width, degrees; 0 parallel
    std::string exrFile;        // OUTPUT_EXRFILE: when named, the finished image is also an EXR
    std::int16_t exrBits = 16;  // OUTPUT_EXRBITS: the EXR's colour as half (16) or float (32)
    Real2 depthOfField{};       // DEPTH_OF_FIELD: lens radius and focus distance, view-plane units
    // Where each keyword last stood in the parameter file, by its row in the keyword table: the
    // entry number, or 0 when not given. Empty when the record was not read from a file. Only
    // messages use it.
    std::vector<int> entries;

    // Whether the 16-bit lines are kept beside the TGA: for a 16-bit PNG and for an EXR.
    bool keepsDeepLines() const { return (pngBits == 16 && !pngFile.empty()) || !exrFile.empty(); }
};

}  // namespace zantir
