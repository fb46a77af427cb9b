#include "scene/keyword_table.h"

#include <array>

#include "scene/parameter_reader.h"

namespace zantir {

namespace {

using P = SceneParams;

constexpr FlagEffect kNoFlag{};
constexpr FlagEffect kCornerFlag{&P::viewFlags, true, 1};
constexpr FlagEffect kCentreFlag{&P::viewFlags, true, 2};
constexpr FlagEffect kBackgroundFlag{&P::backgroundFlags, true, 2};
constexpr FlagEffect kTextureFlag{&P::textureFlag, false, 1};

constexpr std::string_view kRealRange = "-1e30 to 1e30";
constexpr std::string_view kColorRange = "-1e30 to 1e30 each, 0 to 1 being black to full";

constexpr std::array<Keyword, 26> kKeywords = {{
    {"OUTPUT_TGAFILE", "%s", &P::outputFile, kNoFlag, "<file>",
     "a file name without white space; required", "none",
     "Output image, an uncompressed 24-bit TGA file; the name is used exactly as written."},
    {"SPHERICAL_TGAMAP", "%s", &P::textureFile, kTextureFlag, "<file>",
     "an uncompressed 24-bit TGA file", "none (the surface takes the two colours)",
     "Texture wrapped around the fractal by direction; replaces COLOR_AMBIENT and "
     "COLOR_DIFFUSE."},
    {"XWIDTH_PIXELS", "%d", &P::width, kNoFlag, "<integer>", "1 to 32767; required", "none",
     "Image width in pixels."},
    {"YWIDTH_PIXELS", "%d", &P::height, kNoFlag, "<integer>", "1 to 32767; required", "none",
     "Image height in pixels."},
    {"TOPRIGHT_CORNER", "%lf%lf%lf", &P::topRight, kCornerFlag, "<x> <y> <z>",
     "-1e30 to 1e30 each; x and y differ from BOTTOMLEFT_CORNER", "0 0 0",
     "Top-right corner of the view window, in view-plane coordinates."},
    {"BOTTOMLEFT_CORNER", "%lf%lf%lf", &P::bottomLeft, kCornerFlag, "<x> <y> <z>",
     "-1e30 to 1e30 each", "0 0 0", "Bottom-left corner of the view window."},
    {"CENTER_POSITION", "%lf%lf%lf", &P::center, kCentreFlag, "<x> <y> <z>", "-1e30 to 1e30 each",
     "0 0 0", "Centre of the view window, when it is given by centre, width and height."},
    {"XWIDTH_REAL", "%lf", &P::realWidth, kCentreFlag, "<real>",
     "-1e30 to 1e30, not 0; required with CENTER_POSITION", "none",
     "Width of the view window in view-plane units."},
    {"YWIDTH_REAL", "%lf", &P::realHeight, kCentreFlag, "<real>",
     "-1e30 to 1e30, not 0; required with CENTER_POSITION", "none",
     "Height of the view window in view-plane units."},
    {"QUAT_CONSTANT", "%lf%lf%lf%lf", &P::juliaConstant, kNoFlag, "<r> <i> <j> <k>",
     "-1e30 to 1e30 each", "0 0 0 0",
     "The constant c of the Julia iteration z -> z^2 + c, real part first."},
    {"NEAR_SURFACE", "%lf", &P::nearSurface, kNoFlag, "<real>", "above 0, up to 1e30", "0.005",
     "Distance estimate at which a ray counts as having reached the surface."},
    {"NEAR_QUALITY", "%lf", &P::nearQuality, kNoFlag, "<real>", kRealRange, "50",
     "Refinement tolerance, in percent of NEAR_SURFACE."},
    {"MAX_ITERATIONS", "%d", &P::maxIterations, kNoFlag, "<integer>", "2 to 32767", "30",
     "Iteration limit of the fractal iteration; higher shows finer detail."},
    {"COLOR_AMBIENT", "%f%f%f", &P::ambient, kNoFlag, "<r> <g> <b>", kColorRange, "0 0 0",
     "Surface colour where the light does not reach."},
    {"COLOR_DIFFUSE", "%f%f%f", &P::diffuse, kNoFlag, "<r> <g> <b>", kColorRange, "0 0 0",
     "Surface colour added in proportion to the light falling on it."},
    {"BACKGROUND_TOP", "%f%f%f", &P::backgroundTop, kBackgroundFlag, "<r> <g> <b>", kColorRange,
     "0 0 0", "Background at the top of the image, blended down to BACKGROUND_BOTTOM."},
    {"BACKGROUND_BOTTOM", "%f%f%f", &P::backgroundBottom, kBackgroundFlag, "<r> <g> <b>",
     kColorRange, "0 0 0",
     "Background at the bottom of the image; at least one background keyword is required."},
    {"LIGHT_DIRECTION", "%lf%lf%lf", &P::lightDirection, kNoFlag, "<x> <y> <z>",
     "-1e30 to 1e30 each, any length", "0 0 0 (no light)",
     "Direction in which the light travels, in view coordinates (z toward the viewer)."},
    {"YAW_ANGLE", "%lf", &P::yaw, kNoFlag, "<degrees>", kRealRange, "0",
     "View rotation about the vertical axis."},
    {"PITCH_ANGLE", "%lf", &P::pitch, kNoFlag, "<degrees>", kRealRange, "0",
     "View rotation about the horizontal axis."},
    {"ROLL_ANGLE", "%lf", &P::roll, kNoFlag, "<degrees>", kRealRange, "0",
     "View rotation about the view axis."},
    {"OUTPUT_PNGFILE", "%s", &P::pngFile, kNoFlag, "<file>", "a file name without white space",
     "none (no PNG)", "Also writes the finished image to this PNG file."},
    {"ANTIALIAS", "%d", &P::antialias, kNoFlag, "<integer>", "1 to 8", "1",
     "Rays per pixel along each side: n x n rays are averaged into each pixel."},
    {"SLICE_NORMAL", "%lf%lf%lf%lf", &P::sliceNormal, kNoFlag, "<r> <i> <j> <k>",
     "-1e30 to 1e30 each, not all 0; any length", "0 0 0 1",
     "Normal of the three-dimensional slice of quaternion space that is shown."},
    {"SLICE_OFFSET", "%lf", &P::sliceOffset, kNoFlag, "<real>", kRealRange, "0",
     "Distance of the slice from the origin, along SLICE_NORMAL."},
    {"END", "", std::monostate{}, kNoFlag, "", "", "", "Ends the file; nothing after it is read."},
}};

// The conversions each kind of field is read with, by the index of its KeywordField type.
constexpr std::array<std::string_view, std::variant_size_v<KeywordField>> kFormatOfField = {
    "", "%s", "%d", "%lf", "%lf%lf%lf", "%f%f%f", "%lf%lf%lf%lf"};

// The listed format of every keyword is the one its field's reader really uses, and no name
// stands twice (lookup would never reach the second).
constexpr bool tableIsConsistent() {
    for (std::size_t i = 0; i < kKeywords.size(); ++i) {
        if (kKeywords[i].format != kFormatOfField[kKeywords[i].field.index()]) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (kKeywords[i].name == kKeywords[j].name) return false;
        }
    }
    return endsFile(kKeywords.back());
}
static_assert(tableIsConsistent(), "a keyword's format, field or name is inconsistent");

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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

int readKeywordValues(const Keyword& keyword, std::FILE* file, SceneParams& params) {
    return std::visit(
        Overloaded{
            [](std::monostate) { return 1; },
            [&](std::string SceneParams::*field) { return readString(file, params.*field); },
            [&](std::int16_t SceneParams::*field) { return readInt(file, params.*field); },
            [&](double SceneParams::*field) { return readDouble(file, params.*field); },
            [&](Vec3 SceneParams::*field) { return readVec3(file, params.*field); },
            [&](Color SceneParams::*field) { return readColor(file, params.*field); },
            [&](Quaternion SceneParams::*field) { return readQuaternion(file, params.*field); },
        },
        keyword.field);
}

void applyFlagEffect(const Keyword& keyword, SceneParams& params) {
    const FlagEffect& effect = keyword.flagEffect;
    if (effect.flag == nullptr) return;
    std::int16_t& flag = params.*effect.flag;
    flag = effect.orInto ? static_cast<std::int16_t>(flag | effect.bits) : effect.bits;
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
        if (!keyword.range.empty()) {
            text += "      Accepted: ";
            text += keyword.range;
            text += ". Default: ";
            text += keyword.defaultValue;
            text += ".\n";
        }
    }
    return text;
}

}  // namespace zantir
