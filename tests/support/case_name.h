#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace zantir {

// The name of a case of a parameterised test, from its description: letters and digits as they
// are, every other run of characters one underscore ("the grace is over" gives
// "the_grace_is_over"), as test names allow.
inline std::string caseName(std::string_view description) {
    std::string name;
    for (char c : description) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// For INSTANTIATE_TEST_SUITE_P: each case named by its `name` field.
struct NamedCase {
    template <class Info>
    std::string operator()(const Info& info) const {
        return caseName(info.param.name);
    }
};

}  // namespace zantir
