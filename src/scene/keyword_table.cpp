#include "scene/keyword_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "scene/parameter_reader.h"

namespace zantir {

namespace {

using P = SceneParams;

constexpr FlagEffect kCornerFlag{&P::viewFlags, true, 1};
constexpr FlagEffect kCentreFlag{&P::viewFlags, true, 2};
constexpr FlagEffect kBackgroundFlag{&P::backgroundFlags, true, 2};
constexpr FlagEffect kTextureFlag{&P::textureFlag, false, 1};

constexpr ValueRange kAnyNumber{};
constexpr ValueRange kAnyInteger{{-32768, true}, {32767, true}};
constexpr ValueRange kPixels{{1, true}, {32767, true}};
constexpr ValueRange kSliceRange{{-kSliceMagnitude, true}, {kSliceMagnitude, true}};

constexpr KeywordDefault kZero{DefaultKind::record, {}, ""};
constexpr KeywordDefault applied(double value) {
    return KeywordDefault{DefaultKind::applied, {value}, ""};
}

constexpr std::string_view kPaletteFormat = "%f%f%f%f%f%f%f%f%f%f%f%f";
constexpr std::string_view kColorNote =
    ", 0 to 1 being black to full; beyond, the image is clamped to them";
constexpr std::string_view kFileName = "a file name without white space";

// What each keyword accepts is chosen row by row: every number the reader reads, infinities
// and NaN included, unless the image of that value is left undefined, never ends, or ends in a
// floating-point fault that setup can foresee (then the range or the setup rule refuses it,
// with the rule that was broken). A fault that only rendering can meet (the NaN of a colour
// that some pixel uses, say) is left to end the run as a fault.
//
// Each row names only what differs from a Keyword's defaults; GCC 12 would warn of the rest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr std::array<Keyword, 40> kKeywords = {{
    {.name = "OUTPUT_TGAFILE",
     .format = "%s",
     .field = &P::outputFile,
     .required = true,
     .whenMissing = "the output image file must be named",
     .values = "<file>",
     .rangeNote = kFileName,
     .meaning =
         "Output image, an uncompressed 24-bit TGA file; the name is used exactly as written."},
    {.name = "SPHERICAL_TGAMAP",
     .format = "%s",
     .field = &P::textureFile,
     .flagEffect = kTextureFlag,
     .defaultValue = {DefaultKind::none, {}, " (the surface takes the two colours)"},
     .fingerprintRank = 14,
     .values = "<file>",
     .rangeNote = "an uncompressed 24-bit TGA file",
     .meaning = "Texture wrapped around the fractal by direction; replaces COLOR_AMBIENT and "
                "COLOR_DIFFUSE."},
    // A size of 0 or less leaves the image undefined (a width of 0 divides by 0).
    {.name = "XWIDTH_PIXELS",
     .format = "%d",
     .field = &P::width,
     .range = kPixels,
     .required = true,
     .unit = "pixels",
     .fingerprintRank = 1,
     .values = "<integer>",
     .meaning = "Image width in pixels."},
    {.name = "YWIDTH_PIXELS",
     .format = "%d",
     .field = &P::height,
     .range = kPixels,
     .required = true,
     .unit = "pixels",
     .fingerprintRank = 2,
     .values = "<integer>",
     .meaning = "Image height in pixels."},
    // The window rule refuses corners of equal x or y (no width), a window whose scale or
    // centre cannot be computed, and one whose rays run beyond 1e150, where the square of
    // every estimate's first point overflows. The z values only place the plane the rays
    // start from, which the start depth replaces: any value, as long as their sum is one.
    {.name = "TOPRIGHT_CORNER",
     .format = "%lf%lf%lf",
     .field = &P::topRight,
     .flagEffect = kCornerFlag,
     .defaultValue = kZero,
     .fingerprintRank = 3,
     .values = "<x> <y> <z>",
     .rangeNote = "; x and y differ from BOTTOMLEFT_CORNER and lie within 1e150 of 0",
     .meaning = "Top-right corner of the view window, in view-plane coordinates.",
     .rule = SetupRule::window},
    {.name = "BOTTOMLEFT_CORNER",
     .format = "%lf%lf%lf",
     .field = &P::bottomLeft,
     .flagEffect = kCornerFlag,
     .defaultValue = kZero,
     .fingerprintRank = 4,
     .values = "<x> <y> <z>",
     .rangeNote = "; x and y lie within 1e150 of 0",
     .meaning = "Bottom-left corner of the view window.",
     .rule = SetupRule::window},
    {.name = "CENTER_POSITION",
     .format = "%lf%lf%lf",
     .field = &P::center,
     .flagEffect = kCentreFlag,
     .defaultValue = kZero,
     .fingerprintRank = 5,
     .values = "<x> <y> <z>",
     .rangeNote = "; the window's x and y lie within 1e150 of 0",
     .meaning = "Centre of the view window, when it is given by centre, width and height.",
     .rule = SetupRule::window},
    // A width of 0 (or one so small that the scale overflows) is a window of no width.
    {.name = "XWIDTH_REAL",
     .format = "%lf",
     .field = &P::realWidth,
     .flagEffect = kCentreFlag,
     .fingerprintRank = 6,
     .values = "<real>",
     .rangeNote = ", not 0; required with CENTER_POSITION",
     .meaning = "Width of the view window in view-plane units.",
     .rule = SetupRule::window},
    {.name = "YWIDTH_REAL",
     .format = "%lf",
     .field = &P::realHeight,
     .flagEffect = kCentreFlag,
     .fingerprintRank = 7,
     .values = "<real>",
     .rangeNote = ", not 0; required with CENTER_POSITION",
     .meaning = "Height of the view window in view-plane units.",
     .rule = SetupRule::window},
    // The first step of every orbit adds c: where |c|^2 is no finite number (an infinity,
    // NaN, or values beyond about 1e154), every estimate of the image would fault.
    {.name = "QUAT_CONSTANT",
     .format = "%lf%lf%lf%lf",
     .field = &P::juliaConstant,
     .defaultValue = kZero,
     .fingerprintRank = 8,
     .values = "<r> <i> <j> <k>",
     .rangeNote = "; the sum of their squares finite",
     .meaning = "The constant c of the Julia iteration z -> z^2 + c, real part first.",
     .rule = SetupRule::orbit},
    // 0 counts only an estimate of 0 as the surface (refused with MAX_ITERATIONS of 0 and
    // below, where a ray grazing the unit ball would never arrive); below 0 a ray whose
    // estimates are 0 never moves. Beyond 1e150 the back-off and the refinement of the first hit
    // probe points whose squares overflow.
    {.name = "NEAR_SURFACE",
     .format = "%lf",
     .field = &P::nearSurface,
     .range = {{0, true}, {1e150, true}},
     .defaultValue = applied(0.005),
     .fingerprintRank = 9,
     .values = "<real>",
     .rangeNote = "; 0 only with MAX_ITERATIONS of 2 or more",
     .meaning = "Distance estimate at which a ray counts as having reached the surface."},
    // Every value: the refinement ends at once with an infinite tolerance, and is bounded for
    // 0 and below. Refused only where the tolerance itself cannot be computed (0 x infinity,
    // an overflow); a NaN faults at the first hit.
    {.name = "NEAR_QUALITY",
     .format = "%lf",
     .field = &P::nearQuality,
     .defaultValue = applied(50),
     .fingerprintRank = 10,
     .values = "<real>",
     .rangeNote = "; NEAR_SURFACE x NEAR_QUALITY / 100 a number",
     .meaning = "Refinement tolerance, in percent of NEAR_SURFACE.",
     .rule = SetupRule::tolerance},
    // With a limit of 1 every point counts as inside, and the back-off from the first point of
    // a ray never ends. A limit of 0 or below makes no step: the estimate is that of the
    // start point itself, r ln r / 2, and the set the unit ball.
    {.name = "MAX_ITERATIONS",
     .format = "%d",
     .field = &P::maxIterations,
     .range = {{-32768, true}, {32767, true}, true},
     .defaultValue = applied(30),
     .fingerprintRank = 11,
     .values = "<integer>",
     .meaning = "Iteration limit of the fractal iteration; higher shows finer detail."},
    // Colours are passed on as they are and clamped by the writer, infinities included; a
    // NaN, or an infinity times 0, faults where a pixel uses it.
    {.name = "COLOR_AMBIENT",
     .format = "%f%f%f",
     .field = &P::ambient,
     .defaultValue = kZero,
     .fingerprintRank = 12,
     .values = "<r> <g> <b>",
     .rangeNote = kColorNote,
     .meaning = "Surface colour where the light does not reach."},
    {.name = "COLOR_DIFFUSE",
     .format = "%f%f%f",
     .field = &P::diffuse,
     .defaultValue = kZero,
     .fingerprintRank = 13,
     .values = "<r> <g> <b>",
     .rangeNote = kColorNote,
     .meaning = "Surface colour added in proportion to the light falling on it."},
    {.name = "BACKGROUND_TOP",
     .format = "%f%f%f",
     .field = &P::backgroundTop,
     .flagEffect = kBackgroundFlag,
     .defaultValue = kZero,
     .fingerprintRank = 15,
     .values = "<r> <g> <b>",
     .rangeNote = kColorNote,
     .meaning = "Background at the top of the image, blended down to BACKGROUND_BOTTOM."},
    {.name = "BACKGROUND_BOTTOM",
     .format = "%f%f%f",
     .field = &P::backgroundBottom,
     .flagEffect = kBackgroundFlag,
     .defaultValue = kZero,
     .fingerprintRank = 16,
     .values = "<r> <g> <b>",
     .rangeNote = kColorNote,
     .meaning =
         "Background at the bottom of the image; at least one background keyword is required."},
    // Made a unit vector at setup: refused where that faults (an infinity, or squares that
    // overflow); a NaN direction faults at the first hit.
    {.name = "LIGHT_DIRECTION",
     .format = "%lf%lf%lf",
     .field = &P::lightDirection,
     .defaultValue = {DefaultKind::record, {}, " (no light)"},
     .fingerprintRank = 17,
     .values = "<x> <y> <z>",
     .rangeNote = ", any length; the sum of their squares finite",
     .meaning = "Direction in which the light travels, in view coordinates (z toward the viewer).",
     .rule = SetupRule::length},
    // Turned into radians (x pi / 180) at setup, which overflows beyond 5.7e307; an infinity
    // has no sine and a NaN turns every ray into NaN.
    {.name = "YAW_ANGLE",
     .format = "%lf",
     .field = &P::yaw,
     .range = {{-5.7e307, true}, {5.7e307, true}},
     .defaultValue = applied(0),
     .fingerprintRank = 18,
     .values = "<degrees>",
     .meaning = "View rotation about the vertical axis."},
    {.name = "PITCH_ANGLE",
     .format = "%lf",
     .field = &P::pitch,
     .range = {{-5.7e307, true}, {5.7e307, true}},
     .defaultValue = applied(0),
     .fingerprintRank = 19,
     .values = "<degrees>",
     .meaning = "View rotation about the horizontal axis."},
    {.name = "ROLL_ANGLE",
     .format = "%lf",
     .field = &P::roll,
     .range = {{-5.7e307, true}, {5.7e307, true}},
     .defaultValue = applied(0),
     .fingerprintRank = 20,
     .values = "<degrees>",
     .meaning = "View rotation about the view axis."},
    {.name = "OUTPUT_PNGFILE",
     .format = "%s",
     .field = &P::pngFile,
     .defaultValue = {DefaultKind::none, {}, " (no PNG)"},
     .values = "<file>",
     .rangeNote = kFileName,
     .meaning = "Also writes the finished image to this PNG file."},
    {.name = "ANTIALIAS",
     .format = "%d",
     .field = &P::antialias,
     .range = {{1, true}, {8, true}},
     .defaultValue = applied(1),
     .fingerprintRank = 21,
     .values = "<integer>",
     .meaning = "Rays per pixel along each side: n x n rays are averaged into each pixel."},
    // The bounds keep every highlight and occlusion sum finite in single precision.
    {.name = "SPECULAR",
     .format = "%lf%lf",
     .field = &P::specular,
     .range = {{0, true}, {10000, true}},
     .defaultValue = {DefaultKind::record, {}, " (no highlight)"},
     .fingerprintRank = 22,
     .values = "<k> <exponent>",
     .rangeNote = "; the exponent a whole number",
     .meaning = "Highlight k x max(0, r.v)^exponent, r the light reflected about the normal, v "
                "toward the viewer."},
    // A colour like the others: without a highlight it is never used.
    {.name = "SPECULAR_COLOR",
     .format = "%f%f%f",
     .field = &P::specularColor,
     .defaultValue = {DefaultKind::applied, {1, 1, 1, 0}, ""},
     .fingerprintRank = 23,
     .values = "<r> <g> <b>",
     .rangeNote = kColorNote,
     .meaning = "Colour of the highlight; each channel is added in proportion to it."},
    {.name = "SHADOWS",
     .format = "%lf",
     .field = &P::shadows,
     .range = {{0, true}, {1000, true}},
     .defaultValue = {DefaultKind::record, {}, " (no shadows)"},
     .fingerprintRank = 24,
     .values = "<s>",
     .rangeNote = "; not between 0 and 1",
     .meaning = "A point whose way to the light meets the set gets only the ambient term; 1 "
                "gives hard shadows, above 1 soft ones whose penumbra widens with s."},
    {.name = "AMBIENT_OCCLUSION",
     .format = "%lf%lf",
     .field = &P::occlusion,
     .range = {{0, true}, {64, true}},
     .defaultValue = {DefaultKind::record, {}, " (none)"},
     .fingerprintRank = 25,
     .values = "<n> <strength>",
     .rangeNote = "; n a whole number",
     .meaning = "Darkens the ambient term where the surface is enclosed, from n estimates along "
                "the normal."},
    {.name = "OUTPUT_PNGBITS",
     .format = "%d",
     .field = &P::pngBits,
     .range = {{8, true}, {16, true}},
     .defaultValue = applied(8),
     .fingerprintRank = 26,
     .values = "<bits>",
     .rangeNote = "; 8 or 16",
     .meaning = "Bits per channel of the PNG; 16 keeps the colour before it is rounded to the "
                "TGA's 8."},
    // The slice frame squares and multiplies these; 1e30 keeps every product finite.
    {.name = "SLICE_NORMAL",
     .format = "%lf%lf%lf%lf",
     .field = &P::sliceNormal,
     .range = kSliceRange,
     .defaultValue = {DefaultKind::applied, {0, 0, 0, 1}, ""},
     .fingerprintRank = 27,
     .values = "<r> <i> <j> <k>",
     .rangeNote = ", not all 0; any length",
     .meaning = "Normal of the three-dimensional slice of quaternion space that is shown."},
    {.name = "SLICE_OFFSET",
     .format = "%lf",
     .field = &P::sliceOffset,
     .range = kSliceRange,
     .defaultValue = applied(0),
     .fingerprintRank = 28,
     .values = "<real>",
     .meaning = "Distance of the slice from the origin, along SLICE_NORMAL."},
    {.name = "GAMMA",
     .format = "%lf",
     .field = &P::gamma,
     .range = {{0.1, true}, {10, true}},
     .defaultValue = {DefaultKind::applied, {1}, " (no encoding)"},
     .fingerprintRank = 29,
     .values = "<g>",
     .meaning =
         "Shading is taken as linear light and encoded with the power 1/g at output; 2.2 suits "
         "most screens."},
    {.name = "SKY_LIGHT",
     .format = "%lf%lf%lf%lf",
     .field = &P::skyLight,
     .range = {{0, true}, {100, true}},
     .defaultValue = {DefaultKind::record, {}, " (no sky light)"},
     .fingerprintRank = 30,
     .values = "<strength> <r> <g> <b>",
     .meaning = "Fill light of this colour from the whole upper half of the view, by the normal's "
                "angle to "
                "up; with it, occlusion and shadows dim the fill light and leave COLOR_AMBIENT."},
    {.name = "FOG",
     .format = "%lf%lf%lf%lf",
     .field = &P::fog,
     .range = {{0, true}, {1000, true}},
     .defaultValue = {DefaultKind::record, {}, " (no fog)"},
     .fingerprintRank = 31,
     .values = "<density> <r> <g> <b>",
     .meaning = "Colour blends towards the fog's with the distance d a ray travelled, keeping "
                "exp(-density d); a miss travels the whole view depth."},
    {.name = "ORBIT_COLORING",
     .format = "%lf%lf",
     .field = &P::orbitColoring,
     .range = {{0, true}, {2, true}},
     .defaultValue = {DefaultKind::record, {}, " (off)"},
     .fingerprintRank = 32,
     .values = "<mode> <mix>",
     .rangeNote = "; mode 0, 1 or 2, mix 0 to 1",
     .meaning =
         "Colour from the hit point's orbit through PALETTE: mode 1 the smallest |z| (one cycle "
         "per "
         "unit), 2 the smooth escape count (one cycle per 10); mix blends it into COLOR_DIFFUSE."},
    // Defaults that floats hold exactly, so that a palette left alone reads as its default.
    {.name = "PALETTE",
     .format = "%f%f%f%f%f%f%f%f%f%f%f%f",
     .field = &P::palette,
     .range = {{0, true}, {1, true}},
     .defaultValue = {DefaultKind::applied,
                      {0.0625, 0.15625, 0.4375, 0.125, 0.59375, 0.625, 0.9375, 0.78125, 0.34375,
                       0.75, 0.1875, 0.25},
                      " (deep blue, teal, gold, crimson)"},
     .fingerprintRank = 33,
     .values = "<r> <g> <b> x 4",
     .meaning =
         "Four colours evenly spaced round a cycle, passed through smoothly, for ORBIT_COLORING."},
    {.name = "PERSPECTIVE",
     .format = "%lf",
     .field = &P::perspective,
     .range = {{0, true}, {170, true}},
     .defaultValue = {DefaultKind::record, {}, " (the parallel projection)"},
     .fingerprintRank = 34,
     .values = "<degrees>",
     .rangeNote = "; 0, or 1 or more",
     .meaning =
         "A perspective camera whose field of view spans the image width; the eye stands on the "
         "view axis, so that the view window in the plane through the origin frames the shape."},
    {.name = "DEPTH_OF_FIELD",
     .format = "%lf%lf",
     .field = &P::depthOfField,
     .range = {{0, true}, {1000, true}},
     .defaultValue = {DefaultKind::record, {}, " (all sharp)"},
     .fingerprintRank = 35,
     .values = "<aperture> <focus>",
     .rangeNote = "; focus above 0 with an aperture; needs PERSPECTIVE",
     .meaning =
         "A thin lens of this radius round the eye, sharp at the focus distance along the view "
         "axis; the antialiasing rays sample it in a fixed pattern."},
    {.name = "OUTPUT_EXRFILE",
     .format = "%s",
     .field = &P::exrFile,
     .defaultValue = {DefaultKind::none, {}, " (no EXR)"},
     .values = "<file>",
     .rangeNote = kFileName,
     .meaning =
         "Also writes the finished image to this OpenEXR file, in linear light, with the passes Z "
         "(distance along the pixel's centre ray), N.X N.Y N.Z (view-frame normal) and orbit."},
    {.name = "OUTPUT_EXRBITS",
     .format = "%d",
     .field = &P::exrBits,
     .range = {{16, true}, {32, true}},
     .defaultValue = applied(16),
     .values = "<bits>",
     .rangeNote = "; 16 or 32",
     .meaning = "Bits of the EXR's colour channels: 16 for half floats, 32 for floats; the passes "
                "are floats."},
    {.name = "END",
     .format = "",
     .field = std::monostate{},
     .meaning = "Ends the file; nothing after it is read."},
}};
#pragma GCC diagnostic pop

// The conversions each kind of field is read with, by the index of its KeywordField type.
constexpr std::array<std::string_view, std::variant_size_v<KeywordField>> kFormatOfField = {
    "", "%s", "%d", "%lf", "%lf%lf", "%lf%lf%lf", "%f%f%f", "%lf%lf%lf%lf", kPaletteFormat};

// The listed format of every keyword is the one its field's reader really uses, no name stands
// twice (lookup would never reach the second) and no two keywords share a fingerprint place.
constexpr bool tableIsConsistent() {
    for (std::size_t i = 0; i < kKeywords.size(); ++i) {
        if (kKeywords[i].format != kFormatOfField[kKeywords[i].field.index()]) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (kKeywords[i].name == kKeywords[j].name) return false;
            if (kKeywords[i].fingerprintRank != 0 &&
                kKeywords[i].fingerprintRank == kKeywords[j].fingerprintRank) {
                return false;
            }
        }
    }
    return endsFile(kKeywords.back());
}
static_assert(tableIsConsistent(), "a keyword's format, field, name or rank is inconsistent");

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The shortest "%g" form that reads back as the same double, with the exponent as a person
// writes it: 1e30, not 1e+30.
std::string shortest(double value) {
    char text[40];
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    std::string out = text;
    std::size_t e = out.find('e');
    if (e == std::string::npos) return out;
    std::string mantissa = out.substr(0, e);
    std::string exponent = out.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

int valueCount(const Keyword& keyword) {
    return std::visit(Overloaded{
                          [](std::monostate) { return 0; },
                          [](std::string SceneParams::*) { return 0; },
                          [](std::int16_t SceneParams::*) { return 1; },
                          [](double SceneParams::*) { return 1; },
                          [](Real2 SceneParams::*) { return 2; },
                          [](Vec3 SceneParams::*) { return 3; },
                          [](Color SceneParams::*) { return 3; },
                          [](Quaternion SceneParams::*) { return 4; },
                          [](Palette SceneParams::*) { return 12; },
                      },
                      keyword.field);
}

}  // namespace

std::span<const Keyword> keywordTable() {
    return kKeywords;
}

const Keyword* findKeyword(std::string_view token) {
    for (const Keyword& keyword : kKeywords) {
        if (keyword.name == token) return &keyword;
    }
    return nullptr;
}

std::size_t keywordIndex(const Keyword& keyword) {
    return static_cast<std::size_t>(&keyword - kKeywords.data());
}

FieldNumbers fieldNumbers(const Keyword& keyword, const SceneParams& p) {
    FieldNumbers n;
    auto put = [&n](std::initializer_list<double> values) {
        for (double v : values) n.value[static_cast<std::size_t>(n.count++)] = v;
    };
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [](std::string SceneParams::*) {},
                   [&](std::int16_t SceneParams::*f) { put({static_cast<double>(p.*f)}); },
                   [&](double SceneParams::*f) { put({p.*f}); },
                   [&](Real2 SceneParams::*f) {
                       put({(p.*f)[0], (p.*f)[1]});
                   },
                   [&](Vec3 SceneParams::*f) {
                       put({(p.*f).x, (p.*f).y, (p.*f).z});
                   },
                   [&](Color SceneParams::*f) {
                       put({(p.*f).r, (p.*f).g, (p.*f).b});
                   },
                   [&](Quaternion SceneParams::*f) {
                       put({(p.*f).r, (p.*f).i, (p.*f).j, (p.*f).k});
                   },
                   [&](Palette SceneParams::*f) {
                       for (const Color& stop : p.*f) put({stop.r, stop.g, stop.b});
                   },
               },
               keyword.field);
    return n;
}

void setFieldNumbers(const Keyword& keyword, SceneParams& p, const KeywordNumbers& n) {
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [](std::string SceneParams::*) {},
                   [&](std::int16_t SceneParams::*f) { p.*f = static_cast<std::int16_t>(n[0]); },
                   [&](double SceneParams::*f) { p.*f = n[0]; },
                   [&](Real2 SceneParams::*f) {
                       p.*f = Real2{n[0], n[1]};
                   },
                   [&](Vec3 SceneParams::*f) {
                       p.*f = Vec3{n[0], n[1], n[2]};
                   },
                   [&](Color SceneParams::*f) {
                       p.*f = Color{static_cast<float>(n[0]), static_cast<float>(n[1]),
                                    static_cast<float>(n[2])};
                   },
                   [&](Quaternion SceneParams::*f) {
                       p.*f = Quaternion{n[0], n[1], n[2], n[3]};
                   },
                   [&](Palette SceneParams::*f) {
                       for (std::size_t i = 0; i < (p.*f).size(); ++i) {
                           (p.*f)[i] =
                               Color{static_cast<float>(n[3 * i]), static_cast<float>(n[3 * i + 1]),
                                     static_cast<float>(n[3 * i + 2])};
                       }
                   },
               },
               keyword.field);
}

bool hasOwnRange(const Keyword& keyword) {
    const ValueRange whole = takesInteger(keyword) ? kAnyInteger : kAnyNumber;
    const ValueRange& r = keyword.range;
    return r.min.value != whole.min.value || r.min.inclusive != whole.min.inclusive ||
           r.max.value != whole.max.value || r.max.inclusive != whole.max.inclusive ||
           r.excludesOne;
}

bool isGiven(const Keyword& keyword, const SceneParams& params) {
    const FlagEffect& effect = keyword.flagEffect;
    if (effect.flag != nullptr) {
        std::int16_t flag = params.*effect.flag;
        return effect.orInto ? (flag & effect.bits) == effect.bits : flag == effect.bits;
    }
    if (takesName(keyword))
        return !(params.*std::get<std::string SceneParams::*>(keyword.field)).empty();
    return !endsFile(keyword);
}

int readKeywordValues(const Keyword& keyword, std::FILE* file, SceneParams& params) {
    return std::visit(
        Overloaded{
            [](std::monostate) { return 1; },
            [&](std::string SceneParams::*field) { return readString(file, params.*field); },
            [&](std::int16_t SceneParams::*field) { return readInt(file, params.*field); },
            [&](double SceneParams::*field) { return readDouble(file, params.*field); },
            [&](Real2 SceneParams::*field) { return readReal2(file, params.*field); },
            [&](Vec3 SceneParams::*field) { return readVec3(file, params.*field); },
            [&](Color SceneParams::*field) { return readColor(file, params.*field); },
            [&](Quaternion SceneParams::*field) { return readQuaternion(file, params.*field); },
            [&](Palette SceneParams::*field) { return readPalette(file, params.*field); },
        },
        keyword.field);
}

void applyFlagEffect(const Keyword& keyword, SceneParams& params) {
    const FlagEffect& effect = keyword.flagEffect;
    if (effect.flag == nullptr) return;
    std::int16_t& flag = params.*effect.flag;
    flag = effect.orInto ? static_cast<std::int16_t>(flag | effect.bits) : effect.bits;
}

std::string formatNumber(double value) {
    return shortest(value);
}

std::string rangeWords(const ValueRange& r) {
    const bool low = std::isfinite(r.min.value);
    const bool high = std::isfinite(r.max.value);
    std::string text;
    if (!low && !high) {
        text = "any number";
    } else if (!high) {
        text = (r.min.inclusive ? "at least " : "above ") + formatNumber(r.min.value);
    } else if (!low) {
        text = (r.max.inclusive ? "at most " : "below ") + formatNumber(r.max.value);
    } else if (r.min.inclusive && r.max.inclusive) {
        text = formatNumber(r.min.value) + " to " + formatNumber(r.max.value);
    } else {
        text = (r.min.inclusive ? formatNumber(r.min.value) + " to "
                                : "above " + formatNumber(r.min.value) + ", up to ") +
               (r.max.inclusive ? formatNumber(r.max.value) : "below " + formatNumber(r.max.value));
    }
    if (r.excludesOne) text += " except 1";
    return text;
}

std::string rangeText(const Keyword& keyword) {
    if (endsFile(keyword)) return "";
    std::string text;
    if (takesName(keyword)) {
        text = keyword.rangeNote;
    } else {
        text = rangeWords(keyword.range);
        if (valueCount(keyword) > 1) text += " each";
        text += keyword.rangeNote;
    }
    if (keyword.required) text += "; required";
    return text;
}

std::string defaultText(const Keyword& keyword) {
    if (endsFile(keyword)) return "";
    const KeywordDefault& d = keyword.defaultValue;
    std::string text;
    if (d.kind == DefaultKind::none) {
        text = "none";
    } else {
        for (int i = 0; i < valueCount(keyword); ++i) {
            if (i > 0) text += ' ';
            text += formatNumber(d.value[static_cast<std::size_t>(i)]);
        }
    }
    text += d.note;
    return text;
}

std::string keywordReference() {
    std::string text;
    for (const Keyword& keyword : kKeywords) {
        text += "  ";
        text += keyword.name;
        if (!keyword.values.empty()) {
            text += ' ';
            text += keyword.values;
        }
        text += "\n      ";
        text += keyword.meaning;
        text += '\n';
        if (!endsFile(keyword)) {
            text += "      Accepted: ";
            text += rangeText(keyword);
            text += ". Default: ";
            text += defaultText(keyword);
            text += ".\n";
        }
    }
    return text;
}

}  // namespace zantir
