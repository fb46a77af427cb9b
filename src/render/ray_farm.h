#pragma once

#include "render/ray_tracer.h"
#include "render/render_context.h"
#include "scene/scene_params.h"

namespace zantir {

// A tracer over more than this process, which the program's platform offers to the run of an
// image: it is told the scene once setup succeeded, and then traces the rays of the render.
class RayFarm : public RayTracer {
  public:
    // Before the first block: the scene the rays belong to.
    virtual void begin(const SceneParams& params, RenderContext& context) = 0;
};

}  // namespace zantir
