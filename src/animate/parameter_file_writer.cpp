/*
 * Walks keywordTable() once and prints the parameters it finds through each row's member pointer.
 * The keyword that ends the file and keywords whose flag bits are clear are skipped; std::visit
 * then picks the formatting from the type of the member. A new keyword of a type handled here
 * needs no change in this code.
 */
#include "animate/parameter_file_writer.h"

#include <variant>

#include "platform/console.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

// Joins the lambdas below into one callable, overloaded on the type of the member pointer. A field
// type without a lambda stops the visit from compiling.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Every value brings its own leading space, so values follow the keyword and each other without
// separators: 0.5 gives " 0.5", 0.1 gives " 0.10000000000000001".
std::string real(double v) {
    return format(" %.17g", v);
}

// Whether the keyword was given, as far as its flag tells: a view window keyword of the other
// form, a background or a texture keyword that was not given would set a flag that was clear.
bool written(const Keyword& keyword, const SceneParams& params) {
    const FlagEffect& effect = keyword.flagEffect;
    // Without a flag nothing tells whether the keyword was given, so it counts as given.
    if (effect.flag == nullptr) return true;
    return (params.*effect.flag & effect.bits) != 0;
}

}  // namespace

std::string writeParameterFile(const SceneParams& params) {
    std::string text;
    for (const Keyword& keyword : keywordTable()) {
        if (endsFile(keyword) || !written(keyword, params)) continue;
        std::string values =
            std::visit(Overloaded{
                           [](std::monostate) { return std::string(); },
                           [&](std::string SceneParams::*f) {
                               return (params.*f).empty() ? std::string() : " " + params.*f;
                           },
                           [&](std::int16_t SceneParams::*f) { return format(" %d", params.*f); },
                           [&](double SceneParams::*f) { return real(params.*f); },
                           [&](Vec3 SceneParams::*f) {
                               const Vec3& v = params.*f;
                               return real(v.x) + real(v.y) + real(v.z);
                           },
                           [&](Color SceneParams::*f) {
                               const Color& c = params.*f;
                               return real(c.r) + real(c.g) + real(c.b);
                           },
                           [&](Quaternion SceneParams::*f) {
                               const Quaternion& q = params.*f;
                               return real(q.r) + real(q.i) + real(q.j) + real(q.k);
                           },
                       },
                       keyword.field);
        // A monostate field or an empty string gives no values, and the keyword goes with them:
        // alone on its line it would have nothing to read back.
        if (values.empty()) continue;
        text += keyword.name;
        text += values;
        text += '\n';
    }
    return text + "END\n";
}

}  // namespace zantir
