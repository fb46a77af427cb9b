/*
 * Fills scene parameters from a file or from text in memory. Both routes apply the defaults first,
 * so entries that are read override them, and both turn a nonzero entry number from the parser
 * into a LoadError through one helper.
 */
#include "job/scene_loader.h"

#include <utility>

#include "scene/parameter_reader.h"

namespace zantir {

namespace {

LoadError readFailure(const std::string& file, int entry, const ReadFailure& failure,
                      const std::string& sourceProblem) {
    LoadError error;
    error.kind = LoadError::Kind::badEntry;
    error.file = file;
    error.entry = entry;
    error.keyword = failure.keyword;
    // A problem reported by the source itself takes precedence over the parser's description.
    error.text = sourceProblem.empty() ? describeFailure(failure) : sourceProblem;
    return error;
}

}  // namespace

// The argument has been moved from by the time the source is built, so the source takes the
// member, which is declared before it and so initialised first.
SceneLoader::SceneLoader(std::string path, StopRequest stop)
    : path(std::move(path)), source(this->path, stop) {}

LoadError SceneLoader::read(SceneParams& params) {
    if (!opened()) {
        LoadError error;
        error.kind = LoadError::Kind::cannotOpen;
        error.file = path;
        return error;
    }
    params.parameterFile = path;
    applyDefaults(params);
    ReadFailure failure;
    const int entry = readParameterFile(source.stream(), params, &failure);
    if (entry == 0) return {};
    LoadError error = readFailure(path, entry, failure, source.problem());
    // A stop changes only the kind; the entry, keyword and text stay filled in.
    if (source.stopped()) error.kind = LoadError::Kind::stopped;
    return error;
}

LoadError loadScene(const std::string& path, SceneParams& params, StopRequest stop) {
    SceneLoader loader(path, stop);
    return loader.read(params);
}

LoadError loadSceneText(std::string_view text, SceneParams& params) {
    applyDefaults(params);
    ReadFailure failure;
    const int entry = parseParameterText(text, params, &failure);
    if (entry == 0) return {};
    return readFailure({}, entry, failure, {});
}

}  // namespace zantir
