/*
 * Checks how an output pattern, a frame number and a width become a file name, and how a frame
 * count gives that width, each through a table of cases run in one loop.
 */
#include "animate/frame_name.h"

#include <gtest/gtest.h>

namespace zantir {
namespace {

TEST(FrameName, NumbersTheFrameInItsFieldOrBeforeTheExtension) {
    struct Case {
        const char* pattern;
        int frame;
        int width;
        const char* name;  // null: refused
    };
    // The width pads only a number put before the extension; a %d field brings its own, so f%d
    // with width 5 gives f0.
    const Case cases[] = {
        {"out/spin.tga", 7, 4, "out/spin0007.tga"},
        {"out/spin.tga", 12345, 4, "out/spin12345.tga"},
        {"spin", 3, 2, "spin03"},
        {"out.d/spin", 3, 1, "out.d/spin3"},
        {"out/.tga", 5, 2, "out/.tga05"},
        {"a.b.tga", 0, 1, "a.b0.tga"},
        {"out/spin%04d.tga", 42, 1, "out/spin0042.tga"},
        {"out/%d/frame.tga", 42, 3, "out/42/frame.tga"},
        {"f%d", 0, 5, "f0"},
        {"out/spin%4d.tga", 1, 4, nullptr},
        {"out/spin%s.tga", 1, 4, nullptr},
        {"out/%d_%d.tga", 1, 4, nullptr},
        {"out/100%.tga", 1, 4, nullptr},
        {"out/%0001234d.tga", 1, 4, nullptr},
        {"out/%", 1, 4, nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> name = frameName(c.pattern, c.frame, c.width);
        if (c.name == nullptr) {
            EXPECT_FALSE(name) << c.pattern << " gave " << name.value_or("");
        } else {
            EXPECT_EQ(name.value_or("(refused)"), c.name) << c.pattern;
        }
    }
}

TEST(FrameName, WidthIsThatOfTheLastFrameNumber) {
    // Frames count from 0, so 10 frames end at 9 and need one digit, while 11 end at 10 and need
    // two.
    const int cases[][2] = {{1, 1}, {2, 1}, {10, 1}, {11, 2}, {100, 2}, {101, 3}, {1000000, 6}};
    for (const auto& [frames, width] : cases) EXPECT_EQ(frameNumberWidth(frames), width) << frames;
}

}  // namespace
}  // namespace zantir
