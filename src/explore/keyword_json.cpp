#include "explore/keyword_json.h"

#include <array>
#include <vector>

#include "platform/console.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

// The kind of every KeywordField alternative, by its index.
constexpr const char* kKinds[] = {"end",  "text",  "int",  "real",   "real2",
                                  "vec3", "color", "quat", "palette"};
static_assert(std::size(kKinds) == std::variant_size_v<KeywordField>,
              "every kind of keyword field needs its name for the page");

// The keyword's values as the page shows and sends them: names as they are, numbers with 17
// significant digits, which read back to the same double (and float).
std::vector<std::string> valueTexts(const Keyword& keyword, const SceneParams& params) {
    if (takesName(keyword)) return {params.*std::get<std::string SceneParams::*>(keyword.field)};
    const FieldNumbers numbers = fieldNumbers(keyword, params);
    std::vector<std::string> texts;
    for (int i = 0; i < numbers.count; ++i) {
        texts.push_back(takesInteger(keyword) ? format("%d", static_cast<int>(numbers.value[i]))
                                              : format("%.17g", numbers.value[i]));
    }
    return texts;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += format("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string keywordJson(const SceneParams& start, const QueryLimits& limits) {
    std::string json = "{\"keywords\":[";
    bool first = true;
    for (const Keyword& keyword : keywordTable()) {
        if (endsFile(keyword)) continue;
        if (!first) json += ',';
        first = false;
        const auto values = valueTexts(keyword, start);
        json += "\n{\"name\":" + jsonString(keyword.name);
        json += ",\"kind\":" + jsonString(kKinds[keyword.field.index()]);
        json += format(",\"count\":%zu", values.size());
        json += ",\"values\":" + jsonString(keyword.values);
        json += ",\"range\":" + jsonString(rangeText(keyword));
        json += ",\"default\":" + jsonString(defaultText(keyword));
        json += ",\"meaning\":" + jsonString(keyword.meaning);
        json += isGiven(keyword, start) ? ",\"given\":true" : ",\"given\":false";
        json += ",\"value\":[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) json += ',';
            json += jsonString(values[i]);
        }
        json += "]}";
    }
    json += format("],\n\"width\":%d,\"height\":%d,\"texture\":%s,\"maxRays\":%lld}\n", start.width,
                   start.height, start.textureFlag != 0 ? "true" : "false", limits.maxRays);
    return json;
}

}  // namespace zantir
