#include "explore/shape_bounds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "fractal/estimate_scope.h"
#include "geometry/frame_change.h"
#include "platform/silent_console.h"
#include "render/parallel_for.h"
#include "render/perspective_tracer.h"
#include "render/ray_walk.h"
#include "render/render_context.h"
#include "setup/scene_setup.h"

namespace zantir {

namespace {

// Cells along the longer side of each grid: a fraction of a percent of the window, for a few
// thousand rays.
constexpr int kCells = 160;

struct Grid {
    ViewWindow window;
    int columns = 0;
    int rows = 0;
    double cellWidth() const { return (window.right - window.left) / columns; }
    double cellHeight() const { return (window.top - window.bottom) / rows; }
};

Grid gridOver(const ViewWindow& window) {
    const double w = window.right - window.left;
    const double h = window.top - window.bottom;
    Grid grid{window, kCells, kCells};
    if (w >= h) {
        grid.rows = std::clamp(static_cast<int>(std::lround(kCells * h / w)), 1, kCells);
    } else {
        grid.columns = std::clamp(static_cast<int>(std::lround(kCells * w / h)), 1, kCells);
    }
    return grid;
}

// Traces one ray through the centre of each cell; `hits` gets the bounds of the cells that met
// the set. False when the stop came.
bool traceGrid(const SceneParams& scene, const Grid& grid, const StopRequest& stop,
               ViewWindow& hits, bool& any, std::string& message) {
    SceneParams params = scene;
    params.width = static_cast<std::int16_t>(grid.columns);
    params.height = static_cast<std::int16_t>(grid.rows);
    params.antialias = 1;
    params.textureFlag = 0;  // the shape alone
    params.textureFile.clear();
    params.viewFlags = 2;
    params.center.x = (grid.window.left + grid.window.right) / 2;
    params.center.y = (grid.window.top + grid.window.bottom) / 2;
    params.realWidth = grid.window.right - grid.window.left;
    params.realHeight = grid.window.top - grid.window.bottom;
    RenderContext context;
    SilentConsole quiet;
    if (setupRays(params, context, quiet) == 0) {
        message = "the scene's rays cannot be set up";
        return false;
    }
    std::vector<unsigned char> met(static_cast<std::size_t>(grid.columns) * grid.rows, 0);
    std::atomic<bool> givenUp{false};
    parallelFor(availableThreads(), grid.rows, [&](int row) {
        EstimateScope scope;
        for (int column = 0; column < grid.columns && !givenUp.load(); ++column) {
            const double x = grid.window.left + (column + 0.5) * grid.cellWidth();
            const double y = grid.window.top - (row + 0.5) * grid.cellHeight();
            const CameraRay ray = viewRay(context, Vec3{x, y, 0});
            RayHit hit;
            if (!marchRay(context, ray, stop, scope, hit)) {
                givenUp.store(true);
                return;
            }
            if (hit.hit) met[static_cast<std::size_t>(row) * grid.columns + column] = 1;
        }
    });
    if (givenUp.load() || stop.raised()) return false;
    int low = grid.columns, high = -1, first = grid.rows, last = -1;
    for (int row = 0; row < grid.rows; ++row) {
        for (int column = 0; column < grid.columns; ++column) {
            if (met[static_cast<std::size_t>(row) * grid.columns + column] == 0) continue;
            low = std::min(low, column);
            high = std::max(high, column);
            first = std::min(first, row);
            last = std::max(last, row);
        }
    }
    any = high >= 0;
    if (any) {
        // A cell's ray stands for the whole cell and the one beyond it: the edge may lie there.
        hits.left = grid.window.left + (low - 1) * grid.cellWidth();
        hits.right = grid.window.left + (high + 2) * grid.cellWidth();
        hits.top = grid.window.top - (first - 1) * grid.cellHeight();
        hits.bottom = grid.window.top - (last + 2) * grid.cellHeight();
    }
    return true;
}

}  // namespace

ViewWindow viewWindowOf(const SceneParams& params) {
    if (params.viewFlags == 1) {
        return {params.bottomLeft.x, params.topRight.x, params.topRight.y, params.bottomLeft.y};
    }
    return {params.center.x - params.realWidth / 2, params.center.x + params.realWidth / 2,
            params.center.y + params.realHeight / 2, params.center.y - params.realHeight / 2};
}

BoundsResult shapeBounds(const SceneParams& scene, const StopRequest& stop, ViewWindow& bounds,
                         std::string& message) {
    SceneParams params = scene;
    if (params.viewFlags == 1) {
        params.center = Vec3{0, 0, (params.topRight.z + params.bottomLeft.z) / 2};
    }
    // The scene's window twice over, and the view volume's front face: a shape beyond both is
    // not one this view was made for.
    const ViewWindow own = viewWindowOf(scene);
    const double cx = (own.left + own.right) / 2;
    const double cy = (own.top + own.bottom) / 2;
    const double w = std::abs(own.right - own.left);
    const double h = std::abs(own.top - own.bottom);
    const ViewWindow wide{std::min(cx - w, -kFrontDepth), std::max(cx + w, kFrontDepth),
                          std::max(cy + h, kFrontDepth), std::min(cy - h, -kFrontDepth)};
    ViewWindow found;
    bool any = false;
    if (!traceGrid(params, gridOver(wide), stop, found, any, message)) {
        return message.empty() ? BoundsResult::stopped : BoundsResult::refused;
    }
    if (!any) return BoundsResult::empty;
    // Again over what was found, for cells a few times finer.
    ViewWindow finer;
    if (!traceGrid(params, gridOver(found), stop, finer, any, message)) {
        return message.empty() ? BoundsResult::stopped : BoundsResult::refused;
    }
    bounds = any ? finer : found;
    return BoundsResult::found;
}

}  // namespace zantir
