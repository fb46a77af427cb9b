/*
 * Gives each keyword that shapes the image a digest of its own and compares two lists of digests
 * by keyword name. The walk follows the keyword table, hashing first the field through the
 * overload for its type, then the flag, then the texture's bytes. The comparison needs only the
 * lists, not the parameters behind them.
 */
#include "resume/keyword_digests.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "platform/file_handle.h"
#include "resume/hash64.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

// These overloads hash structures component by component, not as raw memory, so padding bytes
// cannot reach a digest. The order of the components is part of the result.
void add(Hash64& h, const std::string& v) {
    h.addString(v);
}
void add(Hash64& h, std::int16_t v) {
    h.addInt(v);
}
void add(Hash64& h, double v) {
    h.addDouble(v);
}
void add(Hash64& h, const Vec3& v) {
    h.addDouble(v.x);
    h.addDouble(v.y);
    h.addDouble(v.z);
}
void add(Hash64& h, const Color& c) {
    h.addFloat(c.r);
    h.addFloat(c.g);
    h.addFloat(c.b);
}
void add(Hash64& h, const Quaternion& q) {
    h.addDouble(q.r);
    h.addDouble(q.i);
    h.addDouble(q.j);
    h.addDouble(q.k);
}

bool addFileBytes(Hash64& h, const std::string& name) {
    FileHandle file = FileHandle::open(name, "rb");
    if (!file) return false;
    std::vector<unsigned char> chunk(1 << 16);
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        h.add(chunk.data(), got);
    }
    // A read error also ends the loop above, so a file counts as hashed only if the stream reports
    // none.
    return !std::ferror(file.get());
}

// The names of the files written: where the image goes does not shape it.
bool namesAnOutput(const Keyword& keyword) {
    // The test compares member pointers, not keyword names, so renaming a keyword in the table
    // does not change whether it is skipped. For a field that is not a string, get_if gives null
    // and the answer is false.
    const auto* field = std::get_if<std::string SceneParams::*>(&keyword.field);
    return field != nullptr &&
           (*field == &SceneParams::outputFile || *field == &SceneParams::pngFile);
}

}  // namespace

std::optional<KeywordDigests> keywordDigests(const SceneParams& params) {
    KeywordDigests digests;
    for (const Keyword& keyword : keywordTable()) {
        if (endsFile(keyword) || namesAnOutput(keyword)) continue;
        Hash64 h;
        std::visit(
            [&](auto member) {
                // A keyword with no field has no member to read, and this branch is dropped at
                // compile time for it; its digest then rests on its flag, if it has one.
                if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
                    add(h, params.*member);
                }
            },
            keyword.field);
        if (keyword.flagEffect.flag != nullptr) h.addInt(params.*(keyword.flagEffect.flag));
        // The texture's pixels shade the image; its name alone would miss an edited file.
        const auto* text = std::get_if<std::string SceneParams::*>(&keyword.field);
        // With textureFlag at 0 the file is never opened, so a missing texture cannot make the
        // call fail. When it is needed and unreadable, the digests gathered so far are dropped
        // too.
        if (text != nullptr && *text == &SceneParams::textureFile && params.textureFlag != 0 &&
            !addFileBytes(h, params.textureFile)) {
            return std::nullopt;
        }
        digests.push_back({std::string(keyword.name), h.value()});
    }
    return digests;
}

std::vector<std::string> changedKeywords(const KeywordDigests& before, const KeywordDigests& now) {
    auto find = [](const KeywordDigests& list, const std::string& keyword) {
        return std::find_if(list.begin(), list.end(),
                            [&](const KeywordDigest& d) { return d.keyword == keyword; });
    };
    std::vector<std::string> changed;
    for (const KeywordDigest& d : now) {
        auto old = find(before, d.keyword);
        if (old == before.end() || old->digest != d.digest) changed.push_back(d.keyword);
    }
    for (const KeywordDigest& d : before) {
        // Names found in both lists had their digests compared above, so only absence matters here
        // and no such name is reported twice.
        if (find(now, d.keyword) == now.end()) changed.push_back(d.keyword);
    }
    return changed;
}

}  // namespace zantir
