/*
 * Writes the keyword table, with a starting scene's values, as one JSON object for the page.
 * keywordJson() walks the table and appends each keyword's texts, accepted range and current
 * values, then the image size, the texture flag and the ray limit. valueTexts() turns a keyword's
 * field into texts, and jsonString() quotes and escapes them.
 */
#include "explore/keyword_json.h"

#include <array>
#include <vector>

#include "explore/short_number.h"
#include "platform/console.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

// The kind of every KeywordField alternative, by its index.
constexpr const char* kKinds[] = {"end",  "text",  "int",  "real",   "real2",
                                  "vec3", "color", "quat", "palette"};
// Only the count is checked: reordering the alternatives of KeywordField needs the same reordering
// in kKinds.
static_assert(std::size(kKinds) == std::variant_size_v<KeywordField>,
              "every kind of keyword field needs its name for the page");

// The keyword's values as the page shows and sends them: names as they are, numbers as the
// shortest text that reads back to the same double (or float, for a colour).
std::vector<std::string> valueTexts(const Keyword& keyword, const SceneParams& params) {
    // Names are handled first, through the string member itself; std::get throws if the field
    // holds another alternative.
    if (takesName(keyword)) return {params.*std::get<std::string SceneParams::*>(keyword.field)};
    const FieldNumbers numbers = fieldNumbers(keyword, params);
    std::vector<std::string> texts;
    for (int i = 0; i < numbers.count; ++i) {
        // The numbers come in one type for all kinds, so integers are cast back for %d and colours
        // narrowed to float. A colour part of 0.1f, widened to double, would otherwise read
        // 0.10000000149011612.
        if (takesInteger(keyword)) {
            texts.push_back(format("%d", static_cast<int>(numbers.value[i])));
        } else if (std::holds_alternative<Color SceneParams::*>(keyword.field)) {
            texts.push_back(shortNumber(static_cast<float>(numbers.value[i])));
        } else {
            texts.push_back(shortNumber(numbers.value[i]));
        }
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
        // Decided after the skip above, so a skipped entry leaves no stray comma.
        if (!first) json += ',';
        first = false;
        const auto values = valueTexts(keyword, start);
        json += "\n{\"name\":" + jsonString(keyword.name);
        json += ",\"kind\":" + jsonString(kKinds[keyword.field.index()]);
        json += format(",\"count\":%zu", values.size());
        json += ",\"values\":" + jsonString(keyword.values);
        json += ",\"range\":" + jsonString(rangeText(keyword));
        // The accepted numbers, for the page's sliders; limits beyond any slider are left out.
        constexpr double kMaxMagnitude = 1e30;
        if (!takesName(keyword)) {
            const auto bound = [&](const char* name, const Bound& b) {
                // Infinities and NaN fail this test too, and JSON has no number for them. An
                // exclusive lower bound adds "minInclusive":false beside "min"; a bound left out
                // adds neither member.
                if (b.value > -kMaxMagnitude && b.value < kMaxMagnitude) {
                    json +=
                        format(",\"%s\":%s,\"%sInclusive\":%s", name, shortNumber(b.value).c_str(),
                               name, b.inclusive ? "true" : "false");
                }
            };
            bound("min", keyword.range.min);
            bound("max", keyword.range.max);
        }
        json += ",\"default\":" + jsonString(defaultText(keyword));
        json += ",\"meaning\":" + jsonString(keyword.meaning);
        json += isGiven(keyword, start) ? ",\"given\":true" : ",\"given\":false";
        json += ",\"value\":[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) json += ',';
            // Numbers are quoted as well, so their digits reach the page as written here; a single
            // value still comes in an array.
            json += jsonString(values[i]);
        }
        json += "]}";
    }
    json += format("],\n\"width\":%d,\"height\":%d,\"texture\":%s,\"maxRays\":%lld}\n", start.width,
                   start.height, start.textureFlag != 0 ? "true" : "false", limits.maxRays);
    return json;
}

}  // namespace zantir
