#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "geometry/color.h"
#include "geometry/quaternion.h"
#include "geometry/vec3.h"
#include "scene/keyword_table.h"
#include "scene/scene_params.h"

namespace zantir {

// Sets the flags to 0 and every keyword whose default is applied (not the one a new record
// holds) to that default: nearSurface 0.005, nearQuality 50, maxIterations 30, the three view
// angles 0 and antialias 1. Touches no other field.
void applyDefaults(SceneParams& params);

// Why reading stopped short of END.
struct ReadFailure {
    enum class Cause {
        none,         // END was read
        endOfFile,    // the file ended (or could not be read further)
        notAKeyword,  // a word in the place of a keyword is none
        badValue,     // a value of the keyword is not what it takes
    };
    Cause cause = Cause::none;
    int entry = 0;        // the entry number readParameterFile returned
    std::string keyword;  // the keyword whose values failed, or the one before the failure
    std::string word;     // the word that failed, as read (empty at the end of the file)
};

// The failure in one line a person can act on, such as
// "XWIDTH_PIXELS: 'six' is not an integer from -32768 to 32767".
std::string describeFailure(const ReadFailure& failure);

// Reads keyword entries up to "END". Returns 0 on success, else the number of the entry at
// which reading stopped (counting keyword tokens from 1). Values stored before a failure stay.
// Records in params.entries where each keyword stood; fills `failure` when given.
int readParameterFile(std::FILE* file, SceneParams& params, ReadFailure* failure = nullptr);

// The same for a parameter file held in memory.
int parseParameterText(std::string_view text, SceneParams& params, ReadFailure* failure = nullptr);

// The value readers, one per value format; each returns 1 on success and 0 on failure.
// A word delimited by white space, of any length ("%s").
int readString(std::FILE* file, std::string& value);
// A decimal integer with optional sign ("%d"); a value outside -32768..32767 fails.
int readInt(std::FILE* file, std::int16_t& value);
// A real as C formatted input reads it ("%lf"); "nan", "inf" and overflowing values included.
int readDouble(std::FILE* file, double& value);
// Two, three or four reals; the field changes only when all of them were read.
int readReal2(std::FILE* file, Real2& value);
// Twelve floats: the four colours of a palette.
int readPalette(std::FILE* file, Palette& value);
int readVec3(std::FILE* file, Vec3& value);
int readColor(std::FILE* file, Color& value);
int readQuaternion(std::FILE* file, Quaternion& value);

}  // namespace zantir
