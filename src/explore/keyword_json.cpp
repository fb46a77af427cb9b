#include "explore/keyword_json.h"

#include <array>

#include "explore/parameter_text.h"
#include "platform/console.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

// The kind of every KeywordField alternative, by its index.
constexpr std::array<const char*, std::variant_size_v<KeywordField>> kKinds = {
    "end", "text", "int", "real", "vec3", "color", "quat"};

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
        const auto values = keywordValues(keyword, start);
        json += "\n{\"name\":" + jsonString(keyword.name);
        json += ",\"kind\":" + jsonString(kKinds[keyword.field.index()]);
        json += format(",\"count\":%zu", values.size());
        json += ",\"values\":" + jsonString(keyword.values);
        json += ",\"range\":" + jsonString(keyword.range);
        json += ",\"default\":" + jsonString(keyword.defaultValue);
        json += ",\"meaning\":" + jsonString(keyword.meaning);
        json += keywordIsWritten(keyword, start) ? ",\"given\":true" : ",\"given\":false";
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
