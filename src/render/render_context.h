#pragma once

#include <memory>
#include <optional>

#include "geometry/color.h"
#include "geometry/quaternion.h"
#include "geometry/rotation_frame.h"
#include "geometry/screen_mapping.h"
#include "geometry/slice_frame.h"
#include "geometry/transform.h"
#include "geometry/vec3.h"
#include "image/texture_map.h"
#include "image/tga_writer.h"
#include "render/camera.h"
#include "render/lighting.h"
#include "render/looks.h"
#include "render/sweep_buffer.h"

namespace zantir {

// Everything the renderer works from. Read-only while rendering, apart from the state inside
// the sweep buffer and the writer.
struct RenderContext {
    // Declared first so that it outlives the writer and the sweep buffer, which refer to it.
    std::unique_ptr<ScreenMapping> screen;
    // The grid the rays are traced on: the pixels, or n x n rays per pixel.
    std::unique_ptr<Transform> sampleMapping;
    std::unique_ptr<RotationFrame> rotation;  // view frame to world
    std::unique_ptr<TextureMap> texture;
    std::unique_ptr<TgaWriter> output;
    std::unique_ptr<SweepBuffer> sweep;

    Quaternion juliaConstant;
    double nearSurface = 0.0;    // a point within this estimate counts as on the surface
    double nearTolerance = 0.0;  // how close to nearSurface the refined estimate must come
    int maxIterations = 0;
    Color ambient;
    Color diffuse;
    Color backgroundTop;
    Color backgroundBottom;
    int backgroundMode = 0;  // 2: the vertical blend of the two background colours
    int textureFlag = 0;
    Vec3 lightVector;   // towards the light, view-frame coordinates; zero for no light
    int antialias = 1;  // rays per pixel along each side
    Lighting lighting;  // highlights, shadows and occlusion; all off by default
    Looks looks;        // orbit colour, sky light, fog and gamma; all off by default
    // The perspective camera; none for the parallel projection along the view axis.
    std::optional<Camera> camera;
    int imageWidth = 0;  // pixels, as the output has them
    int imageHeight = 0;
    // The slice of quaternion space shown; none for k = 0, which takes the plain path.
    std::optional<SliceFrame> slice;

    // The ray grid: the image size times antialias.
    int gridWidth() const { return imageWidth * antialias; }
    int gridHeight() const { return imageHeight * antialias; }
    const Transform& gridMapping() const {
        return sampleMapping ? *sampleMapping : static_cast<const Transform&>(*screen);
    }
};

}  // namespace zantir
