#pragma once

#include <gtest/gtest.h>

#include "app/run_sequence.h"
#include "platform/break_key.h"
#include "render/render_image.h"
#include "resume/checkpoint_keeper.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"

namespace zantir {

// A run stopped by the break key once `line` lines are written, as the run sequence stops one.
inline void renderUntil(const SceneParams& params, int line) {
    FakePlatform fake;
    Platform platform = fake.platform();
    RenderContext context;
    ASSERT_EQ(setupScene(params, context, platform), 1) << fake.console.out;
    CheckpointKeeper keeper(params, context, fake.console);
    keeper.begin();
    clearBreak();
    RenderOptions options;
    options.maxBlockLines = 1;
    options.linesDone = [&](int nextLine) {
        keeper.linesDone(nextLine);
        if (nextLine == line) requestBreak();
    };
    renderImage(context, fake.console, options);
    clearBreak();
    ASSERT_TRUE(context.output->interrupted());
    keeper.stopped();
    ASSERT_TRUE(context.output->close());
}

// The whole run of one image, as `zantir` makes it; its exit code.
inline int runWhole(const SceneParams& params) {
    FakePlatform fake;
    Platform platform = fake.platform();
    const int status = runSequence(params, platform);
    EXPECT_EQ(status, 0) << fake.console.out;
    return status;
}

}  // namespace zantir
