/*
 * Reduces scene parameters to hashes that can be compared with those of an earlier run. One walk
 * over the ranked keywords feeds them all into a single hash, the other gives each keyword a hash
 * of its own, so that a mismatch can be traced to names. Both take field values through the same
 * visitor and append the bytes of named files. The order in which values enter a hash is part of
 * its result, so moving a rank, a component or a step changes the values that stored ones are
 * compared with.
 */
#include "resume/image_fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/file_handle.h"
#include "resume/hash64.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

bool addFileBytes(Hash64& h, const std::string& name) {
    FileHandle file = FileHandle::open(name, "rb");
    if (!file) return false;
    // The hash does not depend on how its input is cut, so this 64 KiB buffer can change size
    // without changing a fingerprint.
    std::vector<unsigned char> chunk(1 << 16);
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
        h.add(chunk.data(), got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // On false the hash may already hold part of the file, so the callers give up the whole
    // result.
    return !std::ferror(file.get());
}

// Merges several lambdas into one callable, from which std::visit picks by the type of the member
// pointer. A field type added to the variant without a lambda here fails to compile instead of
// going unhashed.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The field's values by their bits: doubles as doubles, colours as floats.
void addField(Hash64& h, const Keyword& k, const SceneParams& p) {
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](std::string SceneParams::*f) { h.addString(p.*f); },
                   [&](std::int16_t SceneParams::*f) { h.addInt(p.*f); },
                   [&](double SceneParams::*f) { h.addDouble(p.*f); },
                   [&](Real2 SceneParams::*f) {
                       for (double v : p.*f) h.addDouble(v);
                   },
                   [&](Vec3 SceneParams::*f) {
                       h.addDouble((p.*f).x);
                       h.addDouble((p.*f).y);
                       h.addDouble((p.*f).z);
                   },
                   [&](Color SceneParams::*f) {
                       h.addFloat((p.*f).r);
                       h.addFloat((p.*f).g);
                       h.addFloat((p.*f).b);
                   },
                   [&](Palette SceneParams::*f) {
                       for (const Color& stop : p.*f) {
                           h.addFloat(stop.r);
                           h.addFloat(stop.g);
                           h.addFloat(stop.b);
                       }
                   },
                   [&](Quaternion SceneParams::*f) {
                       h.addDouble((p.*f).r);
                       h.addDouble((p.*f).i);
                       h.addDouble((p.*f).j);
                       h.addDouble((p.*f).k);
                   },
               },
               k.field);
}

// The keywords that shape the image, in the order of their fingerprint rank.
std::vector<const Keyword*> imageKeywords() {
    std::vector<const Keyword*> keywords;
    for (const Keyword& k : keywordTable()) {
        if (k.fingerprintRank > 0) keywords.push_back(&k);
    }
    // Ranks should be distinct: std::sort leaves the order of equal ones open, and that order
    // reaches the fingerprint.
    std::sort(keywords.begin(), keywords.end(), [](const Keyword* a, const Keyword* b) {
        return a->fingerprintRank < b->fingerprintRank;
    });
    return keywords;
}

// The keywords that shaped the image when checkpoints were first stored. Those that came later
// add themselves, after their rank, only where they differ from their default, so that the
// checkpoints stored before them stay valid and a scene that leaves them alone keeps its value.
constexpr int kFirstRanks = 21;

// A keyword without a default, or one that takes a name, never counts as being at its default, so
// its value is always hashed. For the others a single differing number is enough.
bool atDefault(const Keyword& k, const SceneParams& p) {
    if (k.defaultValue.kind == DefaultKind::none || takesName(k)) return false;
    const FieldNumbers n = fieldNumbers(k, p);
    for (int i = 0; i < n.count; ++i) {
        if (n.value[static_cast<std::size_t>(i)] !=
            k.defaultValue.value[static_cast<std::size_t>(i)])
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> imageFingerprint(const SceneParams& p) {
    static const std::vector<const Keyword*> keywords = imageKeywords();
    Hash64 h;
    h.addString("zantir " ZANTIR_VERSION);
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        const int rank = keywords[i]->fingerprintRank;
        // A keyword of rank 22 at its default adds nothing at all. Set to another value, it adds
        // 22 and then the value, so that the same value under rank 23 gives different input.
        if (rank > kFirstRanks) {
            if (atDefault(*keywords[i], p)) continue;
            h.addInt(rank);
        }
        addField(h, *keywords[i], p);
        // A flag follows the last of the keywords that set it.
        std::int16_t SceneParams::*flag = keywords[i]->flagEffect.flag;
        // When two keywords set one flag, the search from the first finds the second and holds the
        // flag back; it is hashed once, after the second. With a null flag the search may match
        // other keywords without one, which is harmless because the condition below tests for
        // null.
        bool setLater =
            std::any_of(keywords.begin() + static_cast<std::ptrdiff_t>(i) + 1, keywords.end(),
                        [flag](const Keyword* k) { return k->flagEffect.flag == flag; });
        if (flag != nullptr && !setLater) h.addInt(p.*flag);
    }
    // A file's contents shade the image; its name alone would miss an edited file.
    for (const Keyword* k : keywords) {
        // takesName has to be tested first: std::get throws when the field is not a string.
        if (takesName(*k) && isGiven(*k, p) &&
            !addFileBytes(h, p.*std::get<std::string SceneParams::*>(k->field))) {
            return std::nullopt;
        }
    }
    return h.value();
}

std::optional<KeywordDigests> keywordDigests(const SceneParams& p) {
    static const std::vector<const Keyword*> keywords = imageKeywords();
    KeywordDigests digests;
    for (const Keyword* k : keywords) {
        // A fresh hash for each keyword keeps a change in one from touching the digests of the
        // others. Ranks and defaults play no part here, so a keyword at its default gets an entry
        // too.
        Hash64 h;
        addField(h, *k, p);
        if (k->flagEffect.flag != nullptr) h.addInt(p.*(k->flagEffect.flag));
        if (takesName(*k) && isGiven(*k, p) &&
            !addFileBytes(h, p.*std::get<std::string SceneParams::*>(k->field))) {
            return std::nullopt;
        }
        digests.push_back({std::string(k->name), h.value()});
    }
    return digests;
}

std::vector<std::string> changedKeywords(const KeywordDigests& before, const KeywordDigests& now) {
    auto find = [](const KeywordDigests& list, const std::string& keyword) {
        return std::find_if(list.begin(), list.end(),
                            [&](const KeywordDigest& d) { return d.keyword == keyword; });
    };
    // With A:1, B:2 before and B:3, C:4 now, the first loop yields B (digest differs) and C (not
    // found), the second adds A, and the result is B, C, A.
    std::vector<std::string> changed;
    for (const KeywordDigest& d : now) {
        auto old = find(before, d.keyword);
        if (old == before.end() || old->digest != d.digest) changed.push_back(d.keyword);
    }
    for (const KeywordDigest& d : before) {
        if (find(now, d.keyword) == now.end()) changed.push_back(d.keyword);
    }
    return changed;
}

}  // namespace zantir
