#include "scene/parameter_writer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/console.h"
#include "platform/file_handle.h"
#include "scene/keyword_table.h"
#include "scene/parameter_reader.h"

namespace zantir {

namespace {

// Whether a word of the file can spell the name: no white space, no NUL, not empty.
bool spellable(const std::string& name) {
    return !name.empty() &&
           name.find_first_of(std::string(" \t\n\v\f\r\0", 7)) == std::string::npos;
}

// The field as it stands in a record nobody has read a file into.
bool atStart(const Keyword& k, const SceneParams& p, const SceneParams& start) {
    if (takesName(k)) {
        const auto field = std::get<std::string SceneParams::*>(k.field);
        return p.*field == start.*field;
    }
    FieldNumbers a = fieldNumbers(k, p);
    FieldNumbers b = fieldNumbers(k, start);
    // By the bits: -0 is not 0 here.
    return std::memcmp(a.value.data(), b.value.data(), sizeof a.value) == 0;
}

// The numbers, each as the shortest text that reads back to the same bits ("-0.8", not
// -0.80000000000000004); a float's as a float (colours are read as floats).
std::string numbersText(const Keyword& k, const SceneParams& p) {
    const bool isFloat = k.format.find("%f") != std::string_view::npos;
    FieldNumbers n = fieldNumbers(k, p);
    std::string text;
    for (int i = 0; i < n.count; ++i) {
        double v = n.value[static_cast<std::size_t>(i)];
        char digits[32];
        const auto end =
            takesInteger(k) ? std::to_chars(digits, digits + sizeof digits, static_cast<int>(v))
            : isFloat       ? std::to_chars(digits, digits + sizeof digits, static_cast<float>(v))
                            : std::to_chars(digits, digits + sizeof digits, v);
        text += ' ';
        text.append(digits, end.ptr);
    }
    return text;
}

}  // namespace

std::optional<std::string> parameterText(const SceneParams& p) {
    SceneParams start;
    applyDefaults(start);
    std::string text;
    for (const Keyword& k : keywordTable()) {
        if (endsFile(k)) continue;
        const bool flagged = k.flagEffect.flag != nullptr;
        if (flagged && !isGiven(k, p)) {
            if (!atStart(k, p, start)) return std::nullopt;
            continue;
        }
        if (takesName(k)) {
            const std::string& name = p.*std::get<std::string SceneParams::*>(k.field);
            if (name.empty() && !flagged) continue;
            if (!spellable(name)) return std::nullopt;
            text += std::string(k.name) + " " + name + "\n";
        } else {
            text += std::string(k.name) + numbersText(k, p) + "\n";
        }
    }
    // A flag with bits no keyword sets (viewFlags 4, textureFlag 2) has no file either.
    SceneParams flags;
    applyDefaults(flags);
    for (const Keyword& k : keywordTable()) {
        if (k.flagEffect.flag != nullptr && isGiven(k, p)) applyFlagEffect(k, flags);
    }
    for (const Keyword& k : keywordTable()) {
        const auto flag = k.flagEffect.flag;
        if (flag != nullptr && flags.*flag != p.*flag) return std::nullopt;
    }
    return text + "END\n";
}

bool writeParameterFile(const std::string& path, const SceneParams& params) {
    std::optional<std::string> text = parameterText(params);
    if (!text) return false;
    FileHandle file = FileHandle::open(path, "w");
    if (!file) return false;
    bool ok = std::fwrite(text->data(), 1, text->size(), file.get()) == text->size();
    return file.close() && ok;
}

}  // namespace zantir
