#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "geometry/color.h"
#include "geometry/quaternion.h"
#include "geometry/vec3.h"
#include "scene/scene_params.h"

namespace zantir {

// The field a keyword fills. Its type picks the value reader: std::string is read by
// readString, std::int16_t by readInt, double by readDouble, Real2 by readReal2, Vec3 by
// readVec3, Color by readColor and Quaternion by readQuaternion; END fills nothing.
using KeywordField =
    std::variant<std::monostate, std::string SceneParams::*, std::int16_t SceneParams::*,
                 double SceneParams::*, Real2 SceneParams::*, Vec3 SceneParams::*,
                 Color SceneParams::*, Quaternion SceneParams::*>;

// What a keyword does to a flag field after its values were read (whether or not they were).
struct FlagEffect {
    std::int16_t SceneParams::*flag = nullptr;  // none when null
    bool orInto = false;                        // OR the bits in, else set the flag to them
    std::int16_t bits = 0;
};

// One keyword of the parameter file with everything the reader and the reference need.
struct Keyword {
    std::string_view name;    // as the file writes it, matched exactly
    std::string_view format;  // the formatted-input conversions of its values
    KeywordField field;
    FlagEffect flagEffect;
    std::string_view values;        // the values as the reference names them
    std::string_view range;         // what scene setup accepts
    std::string_view defaultValue;  // the value when the keyword is not given
    std::string_view meaning;       // one line for the reference
};

// Every keyword, in reference order; "END" is the last.
std::span<const Keyword> keywordTable();

// The keyword whose name is exactly the token, or null.
const Keyword* findKeyword(std::string_view token);

// Whether the keyword ends the parameter file.
constexpr bool endsFile(const Keyword& keyword) {
    return std::holds_alternative<std::monostate>(keyword.field);
}

// Reads the keyword's values into its field with its value reader; 1 on success, else 0.
int readKeywordValues(const Keyword& keyword, std::FILE* file, SceneParams& params);

// Applies the keyword's flag effect, if it has one.
void applyFlagEffect(const Keyword& keyword, SceneParams& params);

// The reference of all keywords, two or three indented lines each, for help texts.
std::string keywordReference();

}  // namespace zantir
