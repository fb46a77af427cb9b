#pragma once

// Parameter files from SceneParams, and records compared to the bit.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/console.h"
#include "scene/keyword_table.h"
#include "scene/parameter_writer.h"
#include "scene/scene_params.h"

namespace zantir {

// Every field of the record, exactly (numbers by their bits), for comparing two records in one
// assertion: each keyword's values, the flags and the resume switch.
inline std::string describeParams(const SceneParams& p) {
    std::string text;
    for (const Keyword& k : keywordTable()) {
        if (endsFile(k)) continue;
        text += std::string(k.name) + "=";
        if (takesName(k)) {
            text += p.*std::get<std::string SceneParams::*>(k.field);
        } else {
            FieldNumbers n = fieldNumbers(k, p);
            for (int i = 0; i < n.count; ++i) {
                text += format("%a ", n.value[static_cast<std::size_t>(i)]);
            }
        }
        text += "; ";
    }
    return text + format("flags=%d %d %d continue=%d", p.viewFlags, p.backgroundFlags,
                         p.textureFlag, p.continueFlag);
}

// The parameter file of the scene; fails the test when it has none.
inline std::string parameterFileText(const SceneParams& params) {
    std::optional<std::string> text = parameterText(params);
    EXPECT_TRUE(text.has_value()) << describeParams(params);
    return text.value_or("");
}

}  // namespace zantir
