/*
 * Writes scene parameters back out as the text of a parameter file. parameterText goes through the
 * keyword table in its own order, drops what keywordIsWritten rejects and appends the words
 * keywordValues makes of the rest. Both work from the table entry, through its flag effect and its
 * member pointer, so no single keyword needs code of its own here.
 */
#include "explore/parameter_text.h"

#include "platform/console.h"

namespace zantir {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the lambdas' types be deduced from the braces, as their names cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// 17 significant digits tell any two doubles apart: 0.1 becomes 0.10000000000000001, which reads
// back as the same double.
std::string real(double value) {
    return format("%.17g", value);
}

std::string component(float value) {
    return format("%.9g", static_cast<double>(value));
}

}  // namespace

bool keywordIsWritten(const Keyword& keyword, const SceneParams& params) {
    if (endsFile(keyword)) return false;
    const FlagEffect& effect = keyword.flagEffect;
    // The two view forms share this field, so the keyword's own bits decide: with viewFlags 2, a
    // keyword whose bits are 1 is left out.
    if (effect.flag == &SceneParams::viewFlags) return (params.viewFlags & effect.bits) != 0;
    if (effect.flag != nullptr) return params.*effect.flag != 0;
    if (const auto* text = std::get_if<std::string SceneParams::*>(&keyword.field)) {
        return !(params.**text).empty();
    }
    return true;
}

std::vector<std::string> keywordValues(const Keyword& keyword, const SceneParams& params) {
    // The type of member pointer held in the field picks the lambda; a new field type without one
    // does not compile.
    return std::visit(
        Overloaded{
            [](std::monostate) { return std::vector<std::string>{}; },
            [&](std::string SceneParams::*field) { return std::vector{params.*field}; },
            [&](std::int16_t SceneParams::*field) {
                return std::vector{format("%d", params.*field)};
            },
            [&](double SceneParams::*field) { return std::vector{real(params.*field)}; },
            [&](Vec3 SceneParams::*field) {
                const Vec3& v = params.*field;
                return std::vector{real(v.x), real(v.y), real(v.z)};
            },
            [&](Color SceneParams::*field) {
                const Color& c = params.*field;
                return std::vector{component(c.r), component(c.g), component(c.b)};
            },
            [&](Quaternion SceneParams::*field) {
                const Quaternion& q = params.*field;
                return std::vector{real(q.r), real(q.i), real(q.j), real(q.k)};
            },
        },
        keyword.field);
}

std::string parameterText(const SceneParams& params) {
    std::string text;
    for (const Keyword& keyword : keywordTable()) {
        if (!keywordIsWritten(keyword, params)) continue;
        text += keyword.name;
        for (const std::string& value : keywordValues(keyword, params)) {
            text += ' ';
            text += value;
        }
        text += '\n';
    }
    text += "END\n";
    return text;
}

}  // namespace zantir
