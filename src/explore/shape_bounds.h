#pragma once

#include <string>

#include "platform/stop_request.h"
#include "scene/scene_params.h"

namespace zantir {

// A rectangle of the view plane, in view-plane units (y upward).
struct ViewWindow {
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};

enum class BoundsResult { found, empty, stopped, refused };

// The scene's view window: its corners, or its centre and widths.
ViewWindow viewWindowOf(const SceneParams& params);

// The part of the view plane where the shape is seen: one ray through each cell of a coarse
// grid over a window wide enough for the whole set (the scene's own window, widened, and the
// view volume), then again over what that found, through the camera of the scene. `bounds` is
// the smallest window holding every cell whose ray met the set, widened by one cell; `empty`
// when no ray met it. Checked parameters only (readSceneQuery's); touches no file.
BoundsResult shapeBounds(const SceneParams& params, const StopRequest& stop, ViewWindow& bounds,
                         std::string& message);

}  // namespace zantir
