#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scene/scene_params.h"

namespace zantir {

// What a query may ask for beyond what a parameter file accepts.
struct QueryLimits {
    long long maxRays = 3840LL * 2160 * 4;  // width x height x antialias^2 of one image
    int maxStep = 64;
};

// A scene asked for by a query: the starting scene with the query's keywords read over it.
struct SceneQuery {
    SceneParams params;
    int step = 1;        // render every step-th pixel along each side
    std::string client;  // a newer render of the same client stops this one; empty: none
    int serial = 0;      // the page's count of its downloads, named in their names; 0: none
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Reads the query's pairs over `start`: KEYWORD=values with the names and values of the
// parameter file (values separated by spaces, '+' or ','), plus width, height, step, client, serial
// and texture=0 (the starting scene without its texture). The result passes the same checks as a
// parameter file and the limits. False with the reasons in `message` otherwise. No file named
// by the query is read: SPHERICAL_TGAMAP is refused.
bool readSceneQuery(const QueryPairs& pairs, const SceneParams& start, const QueryLimits& limits,
                    SceneQuery& query, std::string& message);

}  // namespace zantir
