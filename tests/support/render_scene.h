#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/tga_writer.h"
#include "render/render_image.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/reference_render.h"
#include "support/temp_dir.h"

namespace zantir {

// The one-ray-at-a-time reference renderer, in place of a thread count.
inline constexpr int kReference = 0;
inline constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;

// A texture of 16 x 8 texels with a colour ramp, written by the output writer itself.
inline std::string writeTexture(const TempDir& dir) {
    std::string name = dir.path("ramp.tga");
    RecordingConsole console;
    TgaWriter texture(name, 16, 8, false, console);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) texture.putPixel(Color{x / 15.0f, y / 7.0f, 0.3f});
    }
    EXPECT_TRUE(texture.close());
    return name;
}

struct RenderedScene {
    std::vector<unsigned char> bytes;  // the output file
    std::string progress;              // what the progress line printed
};

// Sets the scene up with `freeBytes` of free memory and renders it into its output file with
// `threads` threads (or the reference renderer), handing `maxBlockLines` lines at a time (0:
// the renderer's choice).
inline RenderedScene renderScene(const SceneParams& params, int threads,
                                 std::uint64_t freeBytes = kPlenty, int maxBlockLines = 0) {
    FakePlatform fake;
    fake.memory.freeBytes = freeBytes;
    Platform platform = fake.platform();
    RenderContext context;
    EXPECT_EQ(setupScene(params, context, platform), 1) << fake.console.out;
    if (!context.sweep) return {};
    if (threads == kReference) {
        renderReference(context, fake.console);
    } else {
        RenderOptions options;
        options.threads = threads;
        options.maxBlockLines = maxBlockLines;
        renderImage(context, fake.console, options);
    }
    EXPECT_TRUE(context.output->done);
    EXPECT_TRUE(context.output->close());
    return RenderedScene{readBytes(params.outputFile), fake.console.progressText};
}

}  // namespace zantir
