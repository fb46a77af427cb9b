#include "explore/scene_query.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/fp_trap_mask.h"
#include "platform/text_console.h"
#include "scene/keyword_table.h"
#include "scene/parameter_check.h"
#include "scene/parameter_reader.h"

namespace zantir {

namespace {

// The values of one pair, split at spaces, '+' and ','. Only printable characters: anything
// else could end a word of the parameter text where the query did not.
bool splitValues(const std::string& text, std::vector<std::string>& values) {
    values.clear();
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '+' || c == ',') {
            if (!word.empty()) values.push_back(word);
            word.clear();
        } else if (c < '!' || c > '~') {
            return false;
        } else {
            word += c;
        }
    }
    if (!word.empty()) values.push_back(word);
    return true;
}

std::size_t valueCount(const Keyword& keyword) {
    std::size_t count = 0;
    for (char c : keyword.format) count += c == '%' ? 1 : 0;
    return count;
}

// A whole decimal number from `low` to `high`.
bool readBounded(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 9) return false;
    long long v = 0;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (text[0] == '-') v = -v;
    if (v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// The name as a message may show it: printable and short.
std::string printable(const std::string& name) {
    std::string shown;
    for (char c : name.substr(0, 64)) shown += c >= ' ' && c <= '~' ? c : '?';
    return name.size() > 64 ? shown + "..." : shown;
}

// Each value is one whole number or one number as its keyword reads it: a parameter file would
// read "1e3" as 1 followed by a keyword "e3", a message no query parameter could explain.
bool valuesFitFormat(const Keyword& keyword, const std::vector<std::string>& values,
                     std::string& message) {
    const bool whole = keyword.format == "%d";
    if (keyword.format == "%s") return true;
    for (const std::string& v : values) {
        bool fits = false;
        if (whole) {
            std::size_t i = v[0] == '-' || v[0] == '+' ? 1 : 0;
            fits = i < v.size() && v.find_first_not_of("0123456789", i) == std::string::npos;
        } else {
            // A number beyond the doubles overflows: read as the reader reads, not as a fault.
            const FpTrapMask masked;
            char* end = nullptr;
            std::strtod(v.c_str(), &end);
            fits = end != v.c_str() && *end == '\0';
        }
        if (!fits) {
            message =
                format("%s: '%s' is not %s; it takes %s", keyword.name.data(), printable(v).c_str(),
                       whole ? "a whole number" : "a number", keyword.values.data());
            return false;
        }
    }
    return true;
}

}  // namespace

bool readSceneQuery(const QueryPairs& pairs, const SceneParams& start, const QueryLimits& limits,
                    SceneQuery& query, std::string& message) {
    query = SceneQuery{};
    query.params = start;
    // A scene of the page's own (an opened file, an example) is read over the defaults, as its
    // file was, and without a texture: no file is read for a query.
    for (const auto& pair : pairs) {
        if (pair.first != "base") continue;
        if (pair.second != "start" && pair.second != "defaults") {
            message = "base: start (the starting scene) or defaults";
            return false;
        }
        if (pair.second == "defaults") {
            query.params = SceneParams{};
            applyDefaults(query.params);
            query.params.outputFile = start.outputFile;
        }
    }
    query.params.continueFlag = false;
    int width = -1;
    int height = -1;
    std::vector<std::string> values;
    for (const auto& pair : pairs) {
        const std::string& name = pair.first;
        const std::string& value = pair.second;
        auto size = [&](int& side) {
            if (!readBounded(value, 1, 32767, side)) {
                message = name + ": must be a whole number from 1 to 32767 pixels";
                return false;
            }
            return true;
        };
        if (name == "base") {
            continue;
        } else if (name == "width") {
            if (!size(width)) return false;
        } else if (name == "height") {
            if (!size(height)) return false;
        } else if (name == "step") {
            if (!readBounded(value, 1, limits.maxStep, query.step)) {
                message = format("step: must be a whole number from 1 to %d", limits.maxStep);
                return false;
            }
        } else if (name == "serial") {
            if (!readBounded(value, 0, 999999, query.serial)) {
                message = "serial: must be a whole number from 0 to 999999";
                return false;
            }
        } else if (name == "client") {
            if (value.size() > 64) {
                message = "client: at most 64 characters";
                return false;
            }
            query.client = value;
        } else if (name == "texture") {
            if (value != "0" && value != "1") {
                message = "texture: 0 (without the texture) or 1";
                return false;
            }
            if (value == "0") query.params.textureFlag = 0;
        } else {
            const Keyword* keyword = findKeyword(name);
            if (keyword == nullptr || endsFile(*keyword)) {
                message = "unknown keyword '" + printable(name) + "'";
                return false;
            }
            if (keyword->flagEffect.flag == &SceneParams::textureFlag) {
                message = name + ": the texture comes only from the starting scene";
                return false;
            }
            if (!splitValues(value, values) || values.size() != valueCount(*keyword)) {
                message =
                    format("%s: takes %zu value%s: %s", keyword->name.data(), valueCount(*keyword),
                           valueCount(*keyword) == 1 ? "" : "s", keyword->values.data());
                return false;
            }
            if (!valuesFitFormat(*keyword, values, message)) return false;
            // One entry at a time, so that a refusal names the keyword whose values it is.
            std::string text(keyword->name);
            for (const std::string& v : values) text += ' ' + v;
            text += "\nEND\n";
            ReadFailure failure;
            if (parseParameterText(text, query.params, &failure) != 0) {
                message = describeFailure(failure);
                return false;
            }
        }
    }
    if (width > 0) query.params.width = static_cast<std::int16_t>(width);
    if (height > 0) query.params.height = static_cast<std::int16_t>(height);

    if (query.params.viewFlags == 3) {
        message =
            "give the view either by TOPRIGHT_CORNER and BOTTOMLEFT_CORNER or by "
            "CENTER_POSITION, XWIDTH_REAL and YWIDTH_REAL, not both";
        return false;
    }
    // Entry numbers would count the query's keywords one at a time, and name no line of a file.
    query.params.entries.clear();
    TextConsole console;
    if (!checkParameters(query.params, console)) {
        message = console.lines();
        return false;
    }
    if (query.params.backgroundFlags != 2) {
        message = "BACKGROUND_TOP, BACKGROUND_BOTTOM: at least one background keyword is required";
        return false;
    }
    const long long n = query.params.antialias;
    const long long rays = static_cast<long long>(query.params.width) * query.params.height * n * n;
    if (rays > limits.maxRays) {
        message = format("%dx%d pixels with %lldx%lld rays each exceed the budget of %lld rays",
                         query.params.width, query.params.height, n, n, limits.maxRays);
        return false;
    }
    return true;
}

}  // namespace zantir
