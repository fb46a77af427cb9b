#include "scene/keyword_table.h"

#include <gtest/gtest.h>

#include <string>

#include "scene/parameter_reader.h"

namespace zantir {
namespace {

// What the reference calls a keyword's default is what a run starts from when the file does
// not give it.
TEST(KeywordTable, TheDocumentedDefaultsAreTheStartingValues) {
    SceneParams fresh;
    applyDefaults(fresh);
    for (const Keyword& k : keywordTable()) {
        if (k.defaultValue.kind == DefaultKind::none) continue;
        FieldNumbers n = fieldNumbers(k, fresh);
        ASSERT_GT(n.count, 0) << k.name;
        for (int i = 0; i < n.count; ++i) {
            EXPECT_EQ(n.value[static_cast<std::size_t>(i)],
                      k.defaultValue.value[static_cast<std::size_t>(i)])
                << k.name << " value " << i;
        }
    }
}

TEST(KeywordTable, DefaultsClearEveryFlagAndOnlyNamesHaveNoNumbers) {
    SceneParams p;
    p.viewFlags = 3;
    p.backgroundFlags = 2;
    p.textureFlag = 1;
    applyDefaults(p);
    EXPECT_EQ(p.viewFlags, 0);
    EXPECT_EQ(p.backgroundFlags, 0);
    EXPECT_EQ(p.textureFlag, 0);
    for (const Keyword& k : keywordTable()) {
        const int count = fieldNumbers(k, p).count;
        EXPECT_EQ(count == 0, takesName(k) || endsFile(k)) << k.name;
    }
}

TEST(KeywordTable, NumbersAreWrittenAsAPersonWritesThem) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0, "0"},         {50, "50"},        {32767, "32767"}, {-32768, "-32768"},
                 {0.005, "0.005"}, {1e30, "1e30"},    {-1e30, "-1e30"}, {1e-5, "1e-5"},
                 {0.1, "0.1"},     {2.5e-7, "2.5e-7"}};
    for (const Case& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
}

TEST(KeywordTable, RangesAndDefaultsReadAsTheReferenceWritesThem) {
    struct Case {
        const char* keyword;
        const char* range;
        const char* defaultValue;
    } cases[] = {
        {"OUTPUT_TGAFILE", "a file name without white space; required", "none"},
        {"XWIDTH_PIXELS", "1 to 32767; required", "none"},
        {"NEAR_SURFACE", "0 to 1e150; 0 only with MAX_ITERATIONS of 2 or more", "0.005"},
        {"NEAR_QUALITY", "any number; NEAR_SURFACE x NEAR_QUALITY / 100 a number", "50"},
        {"MAX_ITERATIONS", "-32768 to 32767 except 1", "30"},
        {"QUAT_CONSTANT", "any number each; the sum of their squares finite", "0 0 0 0"},
        {"LIGHT_DIRECTION", "any number each, any length; the sum of their squares finite",
         "0 0 0 (no light)"},
        {"COLOR_AMBIENT",
         "any number each, 0 to 1 being black to full; beyond, the image is clamped to them",
         "0 0 0"},
        {"YAW_ANGLE", "-5.7e307 to 5.7e307", "0"},
        {"SLICE_OFFSET", "-1e30 to 1e30", "0"},
        {"ANTIALIAS", "1 to 8", "1"},
        {"END", "", ""},
    };
    for (const Case& c : cases) {
        const Keyword* k = findKeyword(c.keyword);
        ASSERT_NE(k, nullptr) << c.keyword;
        EXPECT_EQ(rangeText(*k), c.range) << c.keyword;
        EXPECT_EQ(defaultText(*k), c.defaultValue) << c.keyword;
    }
}

}  // namespace
}  // namespace zantir
