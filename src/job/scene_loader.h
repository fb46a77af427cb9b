#pragma once

#include <string>
#include <string_view>

#include "platform/stop_request.h"
#include "scene/parameter_source.h"
#include "scene/scene_params.h"

namespace zantir {

// Why a parameter file gave no scene: a value each front end prints in its own words.
struct LoadError {
    enum class Kind {
        none,        // the file was read up to END
        cannotOpen,  // the file could not be opened
        badEntry,    // reading stopped at an entry (or at the end of the file before END)
        stopped,     // a stop request ended the reading
    };
    Kind kind = Kind::none;
    std::string file;     // the parameter file, as named
    int entry = 0;        // the entry at which reading stopped (badEntry)
    std::string keyword;  // the keyword there, when there was one
    std::string text;     // why, in one line a person can act on

    explicit operator bool() const { return kind != Kind::none; }
};

// A parameter file, open from construction until the loader goes (a run keeps its parameter
// file open until it ends): the one way a scene is read from a file, so that every command
// applies the same defaults and reports the same failures.
class SceneLoader {
  public:
    explicit SceneLoader(std::string path, StopRequest stop = StopRequest());
    SceneLoader(const SceneLoader&) = delete;
    SceneLoader& operator=(const SceneLoader&) = delete;

    bool opened() const { return source.stream() != nullptr; }
    // Applies the defaults, then reads the file into `params` and names it as their parameter
    // file. On failure the values stored before it stay.
    LoadError read(SceneParams& params);

  private:
    std::string path;
    ParameterSource source;
};

// Opens and reads `path` in one step.
LoadError loadScene(const std::string& path, SceneParams& params, StopRequest stop = StopRequest());

// The same for a parameter file held in memory (no file is named).
LoadError loadSceneText(std::string_view text, SceneParams& params);

}  // namespace zantir
