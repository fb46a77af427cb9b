// The explorer's query reader on arbitrary bytes, split into name=value pairs at '&' and the
// first '=', with the floating-point traps of a real run armed: every query is read or refused
// with a message, never a fault.

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "explore/explore_command.h"
#include "explore/scene_query.h"
#include "platform/fp_traps.h"
#include "scene/parameter_reader.h"

namespace {

zantir::SceneParams startScene() {
    zantir::SceneParams params;
    zantir::applyDefaults(params);
    zantir::parseParameterText(zantir::defaultExploreScene(), params);
    return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zantir::SceneParams start = startScene();
    const std::string query(reinterpret_cast<const char*>(data), size);
    zantir::QueryPairs pairs;
    for (std::size_t at = 0; at <= query.size();) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        pairs.emplace_back(pair.substr(0, equals),
                           equals == std::string::npos ? "" : pair.substr(equals + 1));
        at = end + 1;
    }
    std::fenv_t saved;
    std::fegetenv(&saved);
    zantir::enableFpTraps();
    zantir::SceneQuery result;
    std::string message;
    const bool ok = zantir::readSceneQuery(pairs, start, {}, result, message);
    std::fesetenv(&saved);
    if (!ok && message.empty()) __builtin_trap();  // a refusal always says why
    return 0;
}
