// The bundled examples: each one reads, sets up and shows the fractal in its window, writes its
// images under out/, has its picture in the gallery, and the texture kept beside them is the
// one tools/make_texture writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "render/render_image.h"
#include "resume/hash64.h"
#include "scene/parameter_reader.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZANTIR_SOURCE_DIR;

// Directory order is unspecified, so the paths are sorted to keep runs and failure traces in a
// stable order. The listing does not descend, so key files under examples/animations are not
// included.
std::vector<fs::path> examples() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource / "examples")) {
        if (entry.path().extension() == ".par") found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Defaults go in first, so a keyword the file leaves out still has a value. The checks are
// non-fatal: after a failed open or read the caller gets whatever params held by then.
SceneParams readExample(const fs::path& path) {
    SceneParams params;
    applyDefaults(params);
    FileHandle file = FileHandle::open(path.string(), "r");
    EXPECT_TRUE(file) << path;
    if (file) {
        EXPECT_EQ(readParameterFile(file.get(), params), 0) << path;
    }
    return params;
}

// The image of a small copy of the scene, rendered into `tga`.
std::vector<unsigned char> renderSmall(SceneParams params, const std::string& tga) {
    // Height is scaled before width is overwritten, because it needs the original ratio. The
    // division truncates: 640 x 360 becomes 360 * 48 / 640 = 27 lines. A scene more than 48 times
    // as wide as tall would get height 0.
    params.height = static_cast<std::int16_t>(params.height * 48 / params.width);
    params.width = 48;
    params.outputFile = tga;
    params.pngFile.clear();
    FakePlatform fake;
    Platform platform = fake.platform();
    RenderContext context;
    EXPECT_EQ(setupScene(params, context, platform), 1) << fake.console.out;
    // Without a sweep there is nothing to render; the empty result then fails the caller's size or
    // hash check.
    if (!context.sweep) return {};
    RenderOptions options;
    options.threads = 2;
    renderImage(context, fake.console, options);
    // The file has to be closed before it is read back, so that buffered lines are in it.
    EXPECT_TRUE(context.output->close());
    return readBytes(tga);
}

TEST(Examples, EachShowsTheFractalInItsWindow) {
    const std::vector<fs::path> all = examples();
    // Keeps the loop below from passing on an empty or half-filled directory.
    EXPECT_GE(all.size(), 6u);
    TempDir dir;
    for (const fs::path& path : all) {
        SCOPED_TRACE(path.filename().string());
        SceneParams params = readExample(path);
        EXPECT_EQ(params.outputFile, "out/" + path.stem().string() + ".tga");
        EXPECT_EQ(params.pngFile, "out/" + path.stem().string() + ".png");
        // Texture paths in the examples are relative to the source root, not to the directory the
        // test runs in.
        if (params.textureFlag != 0) params.textureFile = (kSource / params.textureFile).string();

        // Pixels that keep their colour under another sky are the surface.
        std::vector<unsigned char> image = renderSmall(params, dir.path("a.tga"));
        SceneParams otherSky = params;
        otherSky.backgroundTop = Color{0.9f, 0.1f, 0.5f};
        otherSky.backgroundBottom = Color{0.1f, 0.9f, 0.5f};
        std::vector<unsigned char> other = renderSmall(otherSky, dir.path("b.tga"));
        // Equal sizes keep the index into other within bounds, and more than 18 bytes means there
        // are pixels after the header, which also rules out two empty images.
        ASSERT_EQ(image.size(), other.size());
        ASSERT_GT(image.size(), 18u);
        // For 48 x 27 the file has 3906 bytes, so (3906 - 18) / 3 = 1296 pixels; the surface must
        // then cover 130 to 1165 of them.
        std::size_t surface = 0, pixels = (image.size() - 18) / 3;
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::size_t at = 18 + i * 3;
            surface += image[at] == other[at] && image[at + 1] == other[at + 1] &&
                       image[at + 2] == other[at + 2];
        }
        EXPECT_GT(surface, pixels / 10) << "the fractal is in view";
        EXPECT_LT(surface, pixels * 9 / 10) << "and the background too";
    }
}

// Covers the header too, so a change of size alters the hash as well.
std::uint64_t hashOf(const std::vector<unsigned char>& bytes) {
    Hash64 h;
    h.add(bytes.data(), bytes.size());
    return h.value();
}

// The small image of every example, and the same with the slice k = 0 written out in another
// form (a longer normal, an offset of -0), keeps the bytes it had before slices existed.
TEST(Examples, EachKeepsItsBytesWithTheDefaultSlice) {
    struct Golden {
        const char* name;
        std::uint64_t hash;
    };
    // These hashes belong to the exact size renderSmall produces; another width there invalidates
    // them all.
    const Golden golden[] = {
        {"dragon", 0xba7d0ccaa90ba9c1}, {"julia", 0x5cb834a8a49948d2},
        {"marble", 0x212d4679bbd730e2}, {"panorama", 0xda057b2d1bcd193c},
        {"smooth", 0xdd641c2b69ae1053}, {"twisted", 0xb147069ce4456ba1},
        {"zoom", 0xef815d5ad186d6ed},
    };
    TempDir dir;
    std::size_t checked = 0;
    for (const fs::path& path : examples()) {
        SCOPED_TRACE(path.filename().string());
        SceneParams params = readExample(path);
        if (params.textureFlag != 0) params.textureFile = (kSource / params.textureFile).string();
        std::uint64_t hash = hashOf(renderSmall(params, dir.path("plain.tga")));
        SceneParams written = params;
        // Replaces any slice the example sets itself, so the comparison holds only for examples
        // that use the default slice.
        written.sliceNormal = Quaternion{0, 0, 0, 7};
        written.sliceOffset = -0.0;
        EXPECT_EQ(hashOf(renderSmall(written, dir.path("written.tga"))), hash);
        for (const Golden& g : golden) {
            if (path.stem() != g.name) continue;
            ++checked;
            EXPECT_EQ(hash, g.hash) << std::hex << "0x" << hash;
        }
    }
    // Fails when a listed example has gone. An example without an entry is still compared with its
    // rewritten slice, but not with a stored hash.
    EXPECT_EQ(checked, std::size(golden));
}

TEST(Examples, EachHasItsPictureInTheGallery) {
    const std::vector<unsigned char> readme = readBytes((kSource / "README.md").string());
    const std::string text(readme.begin(), readme.end());
    std::size_t pictures = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource / "docs/gallery")) {
        if (entry.is_directory()) continue;  // the animations' contact sheets
        ++pictures;
        EXPECT_TRUE(fs::exists(kSource / "examples" / (entry.path().stem().string() + ".par")))
            << entry.path() << " shows no example";
    }
    for (const fs::path& path : examples()) {
        const std::string picture = "docs/gallery/" + path.stem().string() + ".png";
        EXPECT_TRUE(fs::exists(kSource / picture)) << picture << ": run make gallery";
        // Looks for the Markdown link target, so a bare mention of the path does not count.
        EXPECT_NE(text.find("](" + picture + ")"), std::string::npos) << picture;
    }
    // Together with the two loops this makes pictures and examples one to one; it also catches a
    // second picture with the same stem but another extension.
    EXPECT_EQ(pictures, examples().size());
}

// Each animation: its keys read and fit together, its options name the frames, and its contact
// sheet is in the gallery and the README.
TEST(Examples, EachAnimationHasKeysOptionsAndItsContactSheet) {
    const std::vector<unsigned char> readme = readBytes((kSource / "README.md").string());
    const std::string text(readme.begin(), readme.end());
    std::size_t animations = 0;
    // Every entry here is taken as an animation directory; a plain file would make the inner
    // directory_iterator throw.
    for (const fs::directory_entry& dir : fs::directory_iterator(kSource / "examples/animations")) {
        const std::string name = dir.path().filename().string();
        SCOPED_TRACE(name);
        ++animations;
        std::vector<fs::path> keys;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".par") keys.push_back(entry.path());
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_GE(keys.size(), 2u);
        for (const fs::path& key : keys) {
            SceneParams params = readExample(key);
            // All keys of an animation share one output path and one size.
            EXPECT_EQ(params.outputFile, "out/" + name + "/frame.tga");
            EXPECT_EQ(params.width, 640);
            EXPECT_EQ(params.height, 360);
        }
        const std::vector<unsigned char> options = readBytes((dir.path() / "options").string());
        // rfind from position 0 can match only at the start, so this is a prefix test; an empty
        // file gives npos and fails.
        EXPECT_EQ(std::string(options.begin(), options.end()).rfind("--frames ", 0), 0u);
        const std::string sheet = "docs/gallery/animations/" + name + ".png";
        EXPECT_TRUE(fs::exists(kSource / sheet)) << sheet << ": run make gallery";
        EXPECT_NE(text.find("](" + sheet + ")"), std::string::npos) << sheet;
    }
    EXPECT_GE(animations, 3u);
}

TEST(Examples, TheTextureIsTheOneMakeTextureWrites) {
    TempDir dir;
    const std::string fresh = dir.path("marble.tga");
    const std::string command = "'" ZANTIR_MAKE_TEXTURE "' '" + fresh + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<unsigned char> made = readBytes(fresh);
    // Fixes the size at 98322 bytes, so two empty reads cannot pass as equal below.
    ASSERT_EQ(made.size(), 18u + 256 * 128 * 3);
    EXPECT_TRUE(readBytes((kSource / "examples/marble.tga").string()) == made)
        << "run build/release/make_texture examples/marble.tga";
}

}  // namespace
}  // namespace zantir
