#pragma once

namespace zantir {

// What tracing the rays of some columns produced.
struct ChunkTrace {
    bool carved = false;   // some ray carved the sweep buffer
    bool stopped = false;  // some ray was given up on a stop request
};

}  // namespace zantir
