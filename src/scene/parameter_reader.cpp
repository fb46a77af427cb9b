#include "scene/parameter_reader.h"

#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/fp_trap_mask.h"
#include "scene/keyword_table.h"
#include "scene/near_word.h"

namespace zantir {

namespace {

constexpr int kInt16Min = -32768;
constexpr int kInt16Max = 32767;

// Enough to tell any keyword from any longer token, without storing a huge one.
constexpr std::size_t kKeywordTokenKeep = 64;
// A failed word is shown this far, enough to recognise it.
constexpr std::size_t kFailedWordKeep = 40;

// The white space of formatted input in the C locale.
bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

// The first character that is not white space, or EOF.
int skipSpace(std::FILE* file) {
    int c;
    do {
        c = std::getc(file);
    } while (isSpace(c));
    return c;
}

// Reads one word, keeping at most `keep` of its characters; `whole` tells whether all were
// kept. A word with a NUL byte fails: no keyword has one and no file can be named by one.
// At the end of the file the word is left empty.
int readWord(std::FILE* file, std::string& word, std::size_t keep, bool& whole) {
    word.clear();
    int c = skipSpace(file);
    if (c == EOF) return 0;
    whole = true;
    bool hasNul = false;
    for (; c != EOF && !isSpace(c); c = std::getc(file)) {
        hasNul = hasNul || c == '\0';
        if (word.size() < keep) {
            word += static_cast<char>(c);
        } else {
            whole = false;
        }
    }
    if (c != EOF) std::ungetc(c, file);
    return hasNul ? 0 : 1;
}

// readInt, keeping the characters of a number that was read but is out of range.
int readIntKeeping(std::FILE* file, std::int16_t& value, std::string& digits) {
    int c = skipSpace(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(file);
    }
    if (!isDigit(c)) {
        if (c != EOF) std::ungetc(c, file);
        return 0;
    }
    // Every digit is consumed, as formatted input does; the magnitude stops growing once it
    // is out of range, so no digit string can overflow it.
    int magnitude = 0;
    std::string text = negative ? "-" : "";
    for (; isDigit(c); c = std::getc(file)) {
        if (magnitude <= kInt16Max + 1) magnitude = magnitude * 10 + (c - '0');
        if (text.size() <= kFailedWordKeep) text += static_cast<char>(c);
    }
    if (c != EOF) std::ungetc(c, file);
    int result = negative ? -magnitude : magnitude;
    if (result < kInt16Min || result > kInt16Max) {
        digits = std::move(text);
        return 0;
    }
    value = static_cast<std::int16_t>(result);
    return 1;
}

// The word for a message: bytes that are not printable as \xNN, a long one cut.
std::string readable(const std::string& word) {
    std::string out;
    for (char ch : word.substr(0, kFailedWordKeep)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        out += c >= 0x20 && c < 0x7f ? std::string(1, ch) : format("\\x%02x", c);
    }
    if (word.size() > kFailedWordKeep) out += "...";
    return out;
}

// What a person who wrote `word` in the place of a keyword may have meant: a comment, which
// the file has none of, a keyword in lower case, or one a slip of the keys away.
std::string keywordHint(const std::string& word) {
    if (!word.empty() && word[0] == '#') {
        return "; a parameter file has no comments: every word stands for a keyword or a value";
    }
    std::string upper = word;
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    std::vector<std::string_view> names;
    for (const Keyword& keyword : keywordTable()) names.push_back(keyword.name);
    if (upper != word && findKeyword(upper) != nullptr) {
        return "; keywords are upper case: did you mean " + upper + "?";
    }
    const std::string_view near = nearestWord(upper, names);
    if (near.empty()) return "";
    std::string hint = "; did you mean ";
    hint += near;
    hint += upper != word ? "? (keywords are upper case)" : "?";
    return hint;
}

}  // namespace

void applyDefaults(SceneParams& params) {
    for (const Keyword& keyword : keywordTable()) {
        if (keyword.flagEffect.flag != nullptr) params.*keyword.flagEffect.flag = 0;
        if (keyword.defaultValue.kind == DefaultKind::applied) {
            setFieldNumbers(keyword, params, keyword.defaultValue.value);
        }
    }
}

int readParameterFile(std::FILE* file, SceneParams& params, ReadFailure* failure) {
    ReadFailure ignored;
    ReadFailure& why = failure != nullptr ? *failure : ignored;
    why = ReadFailure{};
    params.entries.assign(keywordTable().size(), 0);
    int entry = 0;
    std::string token;
    auto stop = [&](ReadFailure::Cause cause, std::string word) {
        why.cause = cause;
        why.entry = entry;
        why.word = std::move(word);
        return entry;
    };
    while (true) {
        bool whole = false;
        int got = readWord(file, token, kKeywordTokenKeep, whole);
        // Counted whether or not a token came; saturated, since 0 would mean success.
        if (entry < INT_MAX) ++entry;
        if (got == 0 && token.empty()) return stop(ReadFailure::Cause::endOfFile, "");
        if (!got || !whole) return stop(ReadFailure::Cause::notAKeyword, token);
        const Keyword* keyword = findKeyword(token);
        if (keyword == nullptr) return stop(ReadFailure::Cause::notAKeyword, token);
        if (endsFile(*keyword)) return 0;
        why.keyword = keyword->name;
        params.entries[keywordIndex(*keyword)] = entry;
        // Integers and names are read here, to keep the word that failed for the message.
        std::string failed;
        int ok;
        if (takesInteger(*keyword)) {
            ok = readIntKeeping(file, params.*std::get<std::int16_t SceneParams::*>(keyword->field),
                                failed);
        } else if (takesName(*keyword)) {
            bool whole = false;
            ok = readWord(file, failed, std::string::npos, whole);
            if (ok)
                params.*std::get<std::string SceneParams::*>(keyword->field) = std::move(failed);
        } else {
            ok = readKeywordValues(*keyword, file, params);
        }
        applyFlagEffect(*keyword, params);
        if (!ok) {
            // The word that failed: the digits of an integer out of range, else the next one.
            if (failed.empty() && !std::ferror(file)) {
                bool kept = false;
                readWord(file, failed, kFailedWordKeep + 1, kept);
            }
            return stop(
                failed.empty() ? ReadFailure::Cause::endOfFile : ReadFailure::Cause::badValue,
                failed);
        }
    }
}

std::string describeFailure(const ReadFailure& f) {
    const Keyword* keyword = findKeyword(f.keyword);
    // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string.
    std::string word(1, '\'');
    word += readable(f.word);
    word += '\'';
    switch (f.cause) {
        case ReadFailure::Cause::none:
            return "";
        case ReadFailure::Cause::endOfFile:
            return f.keyword.empty() ? "the file ends before END"
                                     : "the file ends after " + f.keyword + " without END";
        case ReadFailure::Cause::notAKeyword:
            return word + " is not a keyword" +
                   (f.keyword.empty() ? "" : " (it follows the values of " + f.keyword + ")") +
                   keywordHint(f.word);
        case ReadFailure::Cause::badValue:
            if (keyword == nullptr) return word + " is not a value";
            if (takesName(*keyword)) return f.keyword + ": " + word + " is not a file name";
            if (takesInteger(*keyword)) {
                return f.keyword + ": " + word + " is not an integer from -32768 to 32767";
            }
            return f.keyword + ": " + word + " is not a number";
    }
    return "";
}

int parseParameterText(std::string_view text, SceneParams& params, ReadFailure* failure) {
    // A stream in memory cannot be empty; a blank reads the same as nothing.
    std::string copy(text.empty() ? std::string_view(" ") : text);
    FileHandle file(fmemopen(copy.data(), copy.size(), "r"));
    if (!file) return 1;
    return readParameterFile(file.get(), params, failure);
}

int readString(std::FILE* file, std::string& value) {
    std::string word;
    bool whole = false;
    if (!readWord(file, word, std::string::npos, whole)) return 0;
    value = std::move(word);
    return 1;
}

int readInt(std::FILE* file, std::int16_t& value) {
    std::string digits;
    return readIntKeeping(file, value, digits);
}

// The real readers parse with traps masked: the C library signals the overflow of a value such
// as 1e999 by raising the exception, and scene setup, not a fault, is to refuse it.
namespace {
template <typename... Values>
int scanMasked(std::FILE* file, const char* format, Values*... values) {
    FpTrapMask mask;
    return std::fscanf(file, format, values...);
}
}  // namespace

int readDouble(std::FILE* file, double& value) {
    return scanMasked(file, "%lf", &value) == 1 ? 1 : 0;
}

int readReal2(std::FILE* file, Real2& value) {
    double a, b;
    if (scanMasked(file, "%lf%lf", &a, &b) != 2) return 0;
    value = Real2{a, b};
    return 1;
}

int readVec3(std::FILE* file, Vec3& value) {
    double x, y, z;
    if (scanMasked(file, "%lf%lf%lf", &x, &y, &z) != 3) return 0;
    value = Vec3{x, y, z};
    return 1;
}

int readColor(std::FILE* file, Color& value) {
    float r, g, b;
    if (scanMasked(file, "%f%f%f", &r, &g, &b) != 3) return 0;
    value = Color{r, g, b};
    return 1;
}

int readPalette(std::FILE* file, Palette& value) {
    Palette read;
    for (Color& stop : read) {
        if (readColor(file, stop) == 0) return 0;
    }
    value = read;
    return 1;
}

int readQuaternion(std::FILE* file, Quaternion& value) {
    double r, i, j, k;
    if (scanMasked(file, "%lf%lf%lf%lf", &r, &i, &j, &k) != 4) return 0;
    value = Quaternion{r, i, j, k};
    return 1;
}

}  // namespace zantir
