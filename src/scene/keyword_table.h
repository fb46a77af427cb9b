#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "geometry/color.h"
#include "geometry/quaternion.h"
#include "geometry/vec3.h"
#include "scene/scene_params.h"

namespace zantir {

// The bound of the keywords of this program's own that take any real (the slice): far beyond
// any sensible scene, and small enough that no product of the slice frame can overflow.
inline constexpr double kSliceMagnitude = 1e30;
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The most numbers one keyword takes (PALETTE's four colours).
inline constexpr int kMaxValues = 12;
using KeywordNumbers = std::array<double, kMaxValues>;

// The field a keyword fills. Its type picks the value reader: std::string (a file name) is read
// by readString, std::int16_t by readInt, double by readDouble, Real2 by readReal2, Vec3 by
// readVec3, Color by readColor, Quaternion by readQuaternion and Palette by readPalette; END
// fills nothing.
using KeywordField =
    std::variant<std::monostate, std::string SceneParams::*, std::int16_t SceneParams::*,
                 double SceneParams::*, Real2 SceneParams::*, Vec3 SceneParams::*,
                 Color SceneParams::*, Quaternion SceneParams::*, Palette SceneParams::*>;

// What a keyword does to a flag field after its values were read (whether or not they were).
struct FlagEffect {
    std::int16_t SceneParams::*flag = nullptr;  // none when null
    bool orInto = false;                        // OR the bits in, else set the flag to them
    std::int16_t bits = 0;
};

// One end of the range of a keyword's numbers.
struct Bound {
    double value = 0;
    bool inclusive = true;
};

// The numbers scene setup accepts for each value of a keyword. The whole range, the default,
// takes every number the reader reads, infinities and NaN included; a NaN lies in no narrower
// range. An integer is also within its 16 bits, which the reader checks.
struct ValueRange {
    Bound min{-kInfinity, true};
    Bound max{kInfinity, true};
    bool excludesOne = false;  // 1 alone is refused inside the range
};

// The arithmetic of setup that a keyword's values go through, which is done with the traps
// masked before setup: where it would end in a floating-point fault, the values are refused
// with the rule instead.
enum class SetupRule {
    none,
    window,     // the screen mapping of the view window, and the reach of its rays
    orbit,      // QUAT_CONSTANT: |c|^2, the first step of every orbit
    length,     // LIGHT_DIRECTION: made a unit vector
    tolerance,  // NEAR_QUALITY: NEAR_SURFACE x NEAR_QUALITY / 100
};

// Where a keyword's value comes from when the file does not give it.
enum class DefaultKind {
    none,     // no value: required, or needed only in some scenes
    record,   // the value a new SceneParams holds (zeros)
    applied,  // set by applyDefaults
};

struct KeywordDefault {
    DefaultKind kind = DefaultKind::none;
    KeywordNumbers value{};  // as many as the keyword takes
    std::string_view note;   // added to the reference, such as " (no light)"
};

// One keyword of the parameter file: how it is read, checked, defaulted, documented and
// whether it shapes the image.
struct Keyword {
    std::string_view name;    // as the file writes it, matched exactly
    std::string_view format;  // the formatted-input conversions of its values
    KeywordField field;
    FlagEffect flagEffect;
    ValueRange range;
    bool required = false;         // setup refuses a file without it
    std::string_view unit;         // of an integer, named in its refusal ("pixels")
    std::string_view whenMissing;  // the refusal of a required name that is not given
    KeywordDefault defaultValue;
    // Its place in the image fingerprint, from 1; 0 for what does not change a pixel (the
    // names of the output files). The order is the one stored checkpoints were hashed in: a
    // new keyword that shapes the image takes the next free number.
    int fingerprintRank = 0;
    std::string_view values;     // the values as the reference names them
    std::string_view rangeNote;  // what the reference adds to the range (for a name: all of it)
    std::string_view meaning;    // one line for the reference
    SetupRule rule = SetupRule::none;
};

// Every keyword, in reference order; "END" is the last.
std::span<const Keyword> keywordTable();

// The keyword whose name is exactly the token, or null.
const Keyword* findKeyword(std::string_view token);

// Its row number in keywordTable().
std::size_t keywordIndex(const Keyword& keyword);

// Whether the keyword ends the parameter file.
constexpr bool endsFile(const Keyword& keyword) {
    return std::holds_alternative<std::monostate>(keyword.field);
}

// Whether its value is a file name.
constexpr bool takesName(const Keyword& keyword) {
    return std::holds_alternative<std::string SceneParams::*>(keyword.field);
}

// Whether its values are integers.
constexpr bool takesInteger(const Keyword& keyword) {
    return std::holds_alternative<std::int16_t SceneParams::*>(keyword.field);
}

// The numbers of a keyword's field (none for a name or END), as doubles, which hold every
// integer and float exactly.
struct FieldNumbers {
    KeywordNumbers value{};
    int count = 0;
};
FieldNumbers fieldNumbers(const Keyword& keyword, const SceneParams& params);

// Sets the keyword's field from as many numbers as it takes (integers by truncation, colours
// rounded to float); a name or END is left alone.
void setFieldNumbers(const Keyword& keyword, SceneParams& params, const KeywordNumbers& numbers);

// Whether the keyword's range is narrower than what its type allows.
bool hasOwnRange(const Keyword& keyword);

// Whether the keyword was given, as far as the record can tell: its flag is set, or (without
// a flag) its name is not empty. Numbers without a flag always count as given.
bool isGiven(const Keyword& keyword, const SceneParams& params);

// Reads the keyword's values into its field with its value reader; 1 on success, else 0.
int readKeywordValues(const Keyword& keyword, std::FILE* file, SceneParams& params);

// Applies the keyword's flag effect, if it has one.
void applyFlagEffect(const Keyword& keyword, SceneParams& params);

// A number as the reference writes it: "0.005", "32767", "1e30".
std::string formatNumber(double value);

// A range in words: "0 to 1e150", "at least 0", "any number", "-32768 to 32767 except 1".
std::string rangeWords(const ValueRange& range);

// The range of the keyword, as the reference names it ("1 to 32767; required").
std::string rangeText(const Keyword& keyword);

// The default of the keyword, as the reference names it ("0 0 0 (no light)").
std::string defaultText(const Keyword& keyword);

// The reference of all keywords, two or three indented lines each, for help texts.
std::string keywordReference();

}  // namespace zantir
