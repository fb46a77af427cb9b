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

constexpr FlagEffect kNoFlag{};
constexpr FlagEffect kCornerFlag{&P::viewFlags, true, 1};
constexpr FlagEffect kCentreFlag{&P::viewFlags, true, 2};
constexpr FlagEffect kBackgroundFlag{&P::backgroundFlags, true, 2};
constexpr FlagEffect kTextureFlag{&P::textureFlag, false, 1};

constexpr ValueRange kAnyReal{};
constexpr ValueRange kAnyInteger{{-32768, true}, {32767, true}};
constexpr ValueRange kPixels{{1, true}, {32767, true}};
constexpr ValueRange kAboveZero{{0, false}, {kMaxMagnitude, true}};

constexpr KeywordDefault kNoDefault{};
constexpr KeywordDefault kZero{DefaultKind::record, {}, ""};
constexpr KeywordDefault applied(double value) {
    return KeywordDefault{DefaultKind::applied, {value}, ""};
}

constexpr std::string_view kPaletteFormat = "%f%f%f%f%f%f%f%f%f%f%f%f";
constexpr std::string_view kColorNote = ", 0 to 1 being black to full";
constexpr std::string_view kFileName = "a file name without white space";

// Columns: name, format, field, flag effect, range, required, unit, refusal when missing,
// default, fingerprint rank, values, range note, meaning.
constexpr std::array<Keyword, 38> kKeywords = {{
    {"OUTPUT_TGAFILE", "%s", &P::outputFile, kNoFlag, kAnyReal, true, "",
     "the output image file must be named", kNoDefault, 0, "<file>", kFileName,
     "Output image, an uncompressed 24-bit TGA file; the name is used exactly as written."},
    {"SPHERICAL_TGAMAP",
     "%s",
     &P::textureFile,
     kTextureFlag,
     kAnyReal,
     false,
     "",
     "",
     {DefaultKind::none, {}, " (the surface takes the two colours)"},
     14,
     "<file>",
     "an uncompressed 24-bit TGA file",
     "Texture wrapped around the fractal by direction; replaces COLOR_AMBIENT and "
     "COLOR_DIFFUSE."},
    {"XWIDTH_PIXELS", "%d", &P::width, kNoFlag, kPixels, true, "pixels", "", kNoDefault, 1,
     "<integer>", "", "Image width in pixels."},
    {"YWIDTH_PIXELS", "%d", &P::height, kNoFlag, kPixels, true, "pixels", "", kNoDefault, 2,
     "<integer>", "", "Image height in pixels."},
    {"TOPRIGHT_CORNER", "%lf%lf%lf", &P::topRight, kCornerFlag, kAnyReal, false, "", "", kZero, 3,
     "<x> <y> <z>", "; x and y differ from BOTTOMLEFT_CORNER",
     "Top-right corner of the view window, in view-plane coordinates."},
    {"BOTTOMLEFT_CORNER", "%lf%lf%lf", &P::bottomLeft, kCornerFlag, kAnyReal, false, "", "", kZero,
     4, "<x> <y> <z>", "", "Bottom-left corner of the view window."},
    {"CENTER_POSITION", "%lf%lf%lf", &P::center, kCentreFlag, kAnyReal, false, "", "", kZero, 5,
     "<x> <y> <z>", "", "Centre of the view window, when it is given by centre, width and height."},
    {"XWIDTH_REAL", "%lf", &P::realWidth, kCentreFlag, kAnyReal, false, "", "", kNoDefault, 6,
     "<real>", ", not 0; required with CENTER_POSITION",
     "Width of the view window in view-plane units."},
    {"YWIDTH_REAL", "%lf", &P::realHeight, kCentreFlag, kAnyReal, false, "", "", kNoDefault, 7,
     "<real>", ", not 0; required with CENTER_POSITION",
     "Height of the view window in view-plane units."},
    {"QUAT_CONSTANT", "%lf%lf%lf%lf", &P::juliaConstant, kNoFlag, kAnyReal, false, "", "", kZero, 8,
     "<r> <i> <j> <k>", "", "The constant c of the Julia iteration z -> z^2 + c, real part first."},
    {"NEAR_SURFACE", "%lf", &P::nearSurface, kNoFlag, kAboveZero, false, "", "", applied(0.005), 9,
     "<real>", "", "Distance estimate at which a ray counts as having reached the surface."},
    {"NEAR_QUALITY", "%lf", &P::nearQuality, kNoFlag, kAnyReal, false, "", "", applied(50), 10,
     "<real>", "", "Refinement tolerance, in percent of NEAR_SURFACE."},
    // With a limit of 1 every point counts as inside, and no ray could ever leave the surface.
    {"MAX_ITERATIONS",
     "%d",
     &P::maxIterations,
     kNoFlag,
     {{2, true}, {32767, true}},
     false,
     "",
     "",
     applied(30),
     11,
     "<integer>",
     "",
     "Iteration limit of the fractal iteration; higher shows finer detail."},
    {"COLOR_AMBIENT", "%f%f%f", &P::ambient, kNoFlag, kAnyReal, false, "", "", kZero, 12,
     "<r> <g> <b>", kColorNote, "Surface colour where the light does not reach."},
    {"COLOR_DIFFUSE", "%f%f%f", &P::diffuse, kNoFlag, kAnyReal, false, "", "", kZero, 13,
     "<r> <g> <b>", kColorNote, "Surface colour added in proportion to the light falling on it."},
    {"BACKGROUND_TOP", "%f%f%f", &P::backgroundTop, kBackgroundFlag, kAnyReal, false, "", "", kZero,
     15, "<r> <g> <b>", kColorNote,
     "Background at the top of the image, blended down to BACKGROUND_BOTTOM."},
    {"BACKGROUND_BOTTOM", "%f%f%f", &P::backgroundBottom, kBackgroundFlag, kAnyReal, false, "", "",
     kZero, 16, "<r> <g> <b>", kColorNote,
     "Background at the bottom of the image; at least one background keyword is required."},
    {"LIGHT_DIRECTION",
     "%lf%lf%lf",
     &P::lightDirection,
     kNoFlag,
     kAnyReal,
     false,
     "",
     "",
     {DefaultKind::record, {}, " (no light)"},
     17,
     "<x> <y> <z>",
     ", any length",
     "Direction in which the light travels, in view coordinates (z toward the viewer)."},
    {"YAW_ANGLE", "%lf", &P::yaw, kNoFlag, kAnyReal, false, "", "", applied(0), 18, "<degrees>", "",
     "View rotation about the vertical axis."},
    {"PITCH_ANGLE", "%lf", &P::pitch, kNoFlag, kAnyReal, false, "", "", applied(0), 19, "<degrees>",
     "", "View rotation about the horizontal axis."},
    {"ROLL_ANGLE", "%lf", &P::roll, kNoFlag, kAnyReal, false, "", "", applied(0), 20, "<degrees>",
     "", "View rotation about the view axis."},
    {"OUTPUT_PNGFILE",
     "%s",
     &P::pngFile,
     kNoFlag,
     kAnyReal,
     false,
     "",
     "",
     {DefaultKind::none, {}, " (no PNG)"},
     0,
     "<file>",
     kFileName,
     "Also writes the finished image to this PNG file."},
    {"ANTIALIAS",
     "%d",
     &P::antialias,
     kNoFlag,
     {{1, true}, {8, true}},
     false,
     "",
     "",
     applied(1),
     21,
     "<integer>",
     "",
     "Rays per pixel along each side: n x n rays are averaged into each pixel."},
    // The bounds keep every highlight and occlusion sum finite in single precision.
    {"SPECULAR",
     "%lf%lf",
     &P::specular,
     kNoFlag,
     {{0, true}, {10000, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (no highlight)"},
     22,
     "<k> <exponent>",
     "; the exponent a whole number",
     "Highlight k x max(0, r.v)^exponent, r the light reflected about the normal, v toward "
     "the viewer."},
    {"SPECULAR_COLOR",
     "%f%f%f",
     &P::specularColor,
     kNoFlag,
     kAnyReal,
     false,
     "",
     "",
     {DefaultKind::applied, {1, 1, 1, 0}, ""},
     23,
     "<r> <g> <b>",
     kColorNote,
     "Colour of the highlight; each channel is added in proportion to it."},
    {"SHADOWS",
     "%lf",
     &P::shadows,
     kNoFlag,
     {{0, true}, {1000, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (no shadows)"},
     24,
     "<s>",
     "; not between 0 and 1",
     "A point whose way to the light meets the set gets only the ambient term; 1 gives hard "
     "shadows, above 1 soft ones whose penumbra widens with s."},
    {"AMBIENT_OCCLUSION",
     "%lf%lf",
     &P::occlusion,
     kNoFlag,
     {{0, true}, {64, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (none)"},
     25,
     "<n> <strength>",
     "; n a whole number",
     "Darkens the ambient term where the surface is enclosed, from n estimates along the "
     "normal."},
    {"OUTPUT_PNGBITS",
     "%d",
     &P::pngBits,
     kNoFlag,
     {{8, true}, {16, true}},
     false,
     "",
     "",
     applied(8),
     26,
     "<bits>",
     "; 8 or 16",
     "Bits per channel of the PNG; 16 keeps the colour before it is rounded to the TGA's 8."},
    {"SLICE_NORMAL",
     "%lf%lf%lf%lf",
     &P::sliceNormal,
     kNoFlag,
     kAnyReal,
     false,
     "",
     "",
     {DefaultKind::applied, {0, 0, 0, 1}, ""},
     27,
     "<r> <i> <j> <k>",
     ", not all 0; any length",
     "Normal of the three-dimensional slice of quaternion space that is shown."},
    {"SLICE_OFFSET", "%lf", &P::sliceOffset, kNoFlag, kAnyReal, false, "", "", applied(0), 28,
     "<real>", "", "Distance of the slice from the origin, along SLICE_NORMAL."},
    {"GAMMA",
     "%lf",
     &P::gamma,
     kNoFlag,
     {{0.1, true}, {10, true}},
     false,
     "",
     "",
     {DefaultKind::applied, {1}, " (no encoding)"},
     29,
     "<g>",
     "",
     "Shading is taken as linear light and encoded with the power 1/g at output; 2.2 suits "
     "most screens."},
    {"SKY_LIGHT",
     "%lf%lf%lf%lf",
     &P::skyLight,
     kNoFlag,
     {{0, true}, {100, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (no sky light)"},
     30,
     "<strength> <r> <g> <b>",
     "",
     "Fill light of this colour from the whole upper half of the view, by the normal's angle to "
     "up; with it, occlusion and shadows dim the fill light and leave COLOR_AMBIENT."},
    {"FOG",
     "%lf%lf%lf%lf",
     &P::fog,
     kNoFlag,
     {{0, true}, {1000, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (no fog)"},
     31,
     "<density> <r> <g> <b>",
     "",
     "Colour blends towards the fog's with the distance d a ray travelled, keeping "
     "exp(-density d); a miss travels the whole view depth."},
    {"ORBIT_COLORING",
     "%lf%lf",
     &P::orbitColoring,
     kNoFlag,
     {{0, true}, {2, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (off)"},
     32,
     "<mode> <mix>",
     "; mode 0, 1 or 2, mix 0 to 1",
     "Colour from the hit point's orbit through PALETTE: mode 1 the smallest |z| (one cycle per "
     "unit), 2 the smooth escape count (one cycle per 10); mix blends it into COLOR_DIFFUSE."},
    // Defaults that floats hold exactly, so that a palette left alone reads as its default.
    {"PALETTE",
     "%f%f%f%f%f%f%f%f%f%f%f%f",
     &P::palette,
     kNoFlag,
     {{0, true}, {1, true}},
     false,
     "",
     "",
     {DefaultKind::applied,
      {0.0625, 0.15625, 0.4375, 0.125, 0.59375, 0.625, 0.9375, 0.78125, 0.34375, 0.75, 0.1875,
       0.25},
      " (deep blue, teal, gold, crimson)"},
     33,
     "<r> <g> <b> x 4",
     "",
     "Four colours evenly spaced round a cycle, passed through smoothly, for ORBIT_COLORING."},
    {"PERSPECTIVE",
     "%lf",
     &P::perspective,
     kNoFlag,
     {{0, true}, {170, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (the parallel projection)"},
     34,
     "<degrees>",
     "; 0, or 1 or more",
     "A perspective camera whose field of view spans the image width; the eye stands on the "
     "view axis, so that the view window in the plane through the origin frames the shape."},
    {"DEPTH_OF_FIELD",
     "%lf%lf",
     &P::depthOfField,
     kNoFlag,
     {{0, true}, {1000, true}},
     false,
     "",
     "",
     {DefaultKind::record, {}, " (all sharp)"},
     35,
     "<aperture> <focus>",
     "; focus above 0 with an aperture; needs PERSPECTIVE",
     "A thin lens of this radius round the eye, sharp at the focus distance along the view "
     "axis; the antialiasing rays sample it in a fixed pattern."},
    {"END", "", std::monostate{}, kNoFlag, kAnyReal, false, "", "", kNoDefault, 0, "", "",
     "Ends the file; nothing after it is read."},
}};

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

double magnitudeBound(const Keyword& keyword) {
    // A colour written as 1e30 is read as the float just above it.
    if (std::holds_alternative<Color SceneParams::*>(keyword.field) ||
        std::holds_alternative<Palette SceneParams::*>(keyword.field)) {
        return static_cast<float>(kMaxMagnitude);
    }
    return kMaxMagnitude;
}

bool hasOwnRange(const Keyword& keyword) {
    const ValueRange whole = takesInteger(keyword) ? kAnyInteger : kAnyReal;
    const ValueRange& r = keyword.range;
    return r.min.value != whole.min.value || r.min.inclusive != whole.min.inclusive ||
           r.max.value != whole.max.value || r.max.inclusive != whole.max.inclusive;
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

std::string rangeText(const Keyword& keyword) {
    if (endsFile(keyword)) return "";
    std::string text;
    if (takesName(keyword)) {
        text = keyword.rangeNote;
    } else {
        const ValueRange& r = keyword.range;
        text = r.min.inclusive ? formatNumber(r.min.value) + " to "
                               : "above " + formatNumber(r.min.value) + ", up to ";
        text += r.max.inclusive ? formatNumber(r.max.value) : "below " + formatNumber(r.max.value);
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
