/*
 * Checks printf-style format() with a 5000-character argument, which would overrun a small fixed
 * buffer, an empty one and zero-padded numbers.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

namespace zantir {
namespace {

TEST(Format, TextOfAnyLength) {
    std::string longText(5000, 'x');
    EXPECT_EQ(format("<%s|%d>", longText.c_str(), -42), "<" + longText + "|-42>");
    EXPECT_EQ(format("%s", ""), "");
    EXPECT_EQ(format("%02d:%02d", 1, 5), "01:05");
}

}  // namespace
}  // namespace zantir
