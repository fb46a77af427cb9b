#include "explore/explore_page.h"

namespace zantir {

const char* explorePage() {
    return "<html>todo</html>";
}

}  // namespace zantir
