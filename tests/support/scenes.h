#pragma once

#include <string>

#include "scene/parameter_reader.h"
#include "scene/scene_params.h"

namespace zantir {

// A small scene with hits, misses, silhouettes and carves: a quaternion Julia set seen at an
// angle, as the bundled example, at `width` x `height`.
inline SceneParams smallScene(const std::string& outputFile, int width = 48, int height = 36) {
    SceneParams p;
    applyDefaults(p);
    p.outputFile = outputFile;
    p.width = static_cast<std::int16_t>(width);
    p.height = static_cast<std::int16_t>(height);
    p.viewFlags = 2;
    p.realWidth = 3.2;
    p.realHeight = 2.4;
    p.juliaConstant = Quaternion{-0.2, 0.8, 0, 0};
    p.nearSurface = 0.004;
    p.ambient = Color{0.1f, 0.08f, 0.15f};
    p.diffuse = Color{0.9f, 0.7f, 0.3f};
    p.backgroundTop = Color{0.05f, 0.07f, 0.2f};
    p.backgroundBottom = Color{0.55f, 0.6f, 0.8f};
    p.backgroundFlags = 2;
    p.lightDirection = Vec3{1, -1, -1};
    p.yaw = 30;
    p.pitch = 20;
    return p;
}

}  // namespace zantir
