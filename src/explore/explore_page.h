#pragma once

namespace zantir {

// The explorer's one page: HTML, style and script, needing nothing from the network.
const char* explorePage();

}  // namespace zantir
