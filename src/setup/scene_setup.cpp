/*
 * Turns scene parameters into a render context ready to trace, stopping at the first step that
 * refuses. setupRays fills what the rays read and touches no output. setupScene checks the
 * parameters, calls setupRays, sizes the sweep band from free memory and then opens the image
 * writer. The order matters: each stage reads what earlier ones left in the context, and the
 * checks that can refuse a run come before the output is opened. After a return of 0 the context
 * may be partly filled.
 */
#include "setup/scene_setup.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "image/spherical_map.h"
#include "platform/file_handle.h"
#include "render/band_memory.h"
#include "render/band_rows_pin.h"
#include "render/render_image.h"
#include "render/sample_mapping.h"
#include "resume/output_room_check.h"
#include "scene/output_files_check.h"
#include "scene/parameter_check.h"

namespace zantir {

namespace {
// Both ways of making the sweep buffer, for a new image and for a resumed one, are given this same
// starting depth.
constexpr float kInitialDepth = 2.5f;
}  // namespace

int setupRays(const SceneParams& params, RenderContext& context, Console& console) {
    context.juliaConstant = params.juliaConstant;
    context.nearSurface = params.nearSurface;
    context.maxIterations = params.maxIterations;
    context.ambient = params.ambient;
    context.diffuse = params.diffuse;

    // The light travels along lightDirection; shading compares normals with the way back.
    Vec3 towardsLight = normalised(params.lightDirection);
    context.lightVector = Vec3{-towardsLight.x, -towardsLight.y, -towardsLight.z};

    context.lighting.specular = params.specular[0];
    // The parameter packs strength and exponent together; the cast drops a fraction, so 20.7
    // becomes 20.
    context.lighting.specularExponent = static_cast<int>(params.specular[1]);
    context.lighting.specularColor = params.specularColor;
    context.lighting.shadows = params.shadows;
    context.lighting.occlusionSamples = static_cast<int>(params.occlusion[0]);
    context.lighting.occlusionStrength = params.occlusion[1];
    Looks& looks = context.looks;
    looks.orbitMode = static_cast<int>(params.orbitColoring[0]);
    looks.orbitMix = static_cast<float>(params.orbitColoring[1]);
    looks.palette = params.palette;
    // One four-part value carries two settings: r is the strength and i, j, k are the colour. The
    // fog below is packed the same way, with its density in r.
    looks.skyStrength = params.skyLight.r;
    looks.skyColor =
        Color{static_cast<float>(params.skyLight.i), static_cast<float>(params.skyLight.j),
              static_cast<float>(params.skyLight.k)};
    looks.fogDensity = params.fog.r;
    looks.fogColor = Color{static_cast<float>(params.fog.i), static_cast<float>(params.fog.j),
                           static_cast<float>(params.fog.k)};
    looks.gamma = params.gamma;

    context.textureFlag = params.textureFlag;
    // nearQuality is a percentage of nearSurface: 0.002 at a quality of 50 gives a tolerance of
    // 0.001.
    context.nearTolerance = params.nearSurface * params.nearQuality / 100;

    if (context.textureFlag != 0) {
        context.texture = std::make_unique<SphericalMap>(params.textureFile, console);
        if (!context.texture->isOk()) return 0;
    }

    // Exactly one kind of view window must be given: 1 means corners, 2 means centre and size. 0
    // is reported as no window and any other value as two. The mappings and the camera further
    // down dereference context.screen, so nothing may go on without it.
    if (params.viewFlags == 1) {
        context.screen = std::make_unique<ScreenMapping>(ScreenMapping::fromCorners(
            params.width, params.height, params.topRight, params.bottomLeft));
    } else if (params.viewFlags == 2) {
        context.screen = std::make_unique<ScreenMapping>(ScreenMapping::fromCentre(
            params.width, params.height, params.center, params.realWidth, params.realHeight));
    } else {
        console.note(params.viewFlags == 0
                         ? "\nNo view window: give TOPRIGHT_CORNER and BOTTOMLEFT_CORNER, or "
                           "CENTER_POSITION, XWIDTH_REAL and YWIDTH_REAL"
                         : "\nTwo view windows: give either the corners (TOPRIGHT_CORNER, "
                           "BOTTOMLEFT_CORNER) or the centre (CENTER_POSITION, XWIDTH_REAL, "
                           "YWIDTH_REAL), not both");
        return 0;
    }

    context.rotation = std::make_unique<RotationFrame>(params.yaw, params.pitch, params.roll);

    if (params.backgroundFlags != 2) {
        console.note("\nNo background: give BACKGROUND_TOP, BACKGROUND_BOTTOM or both");
        return 0;
    }
    // Only the value 2 gets past the test above, hence the constant.
    context.backgroundMode = 2;
    context.backgroundTop = params.backgroundTop;
    context.backgroundBottom = params.backgroundBottom;

    std::optional<SliceFrame> slice = SliceFrame::from(params.sliceNormal, params.sliceOffset);
    // A slice that could not be made, or one equal to the default, leaves context.slice as the
    // caller passed it.
    if (slice && !slice->isDefault()) context.slice = slice;

    context.antialias = params.antialias;
    // At an antialias of 1 no sample mapping is made here. Above that it is built from the screen
    // mapping, so it has to follow the view window.
    if (context.antialias > 1) {
        context.sampleMapping = std::make_unique<SampleMapping>(*context.screen, context.antialias);
    }
    context.imageWidth = params.width;
    context.imageHeight = params.height;
    // A perspective of 0 leaves the camera unset. Otherwise it is built from the screen mapping
    // and the antialias factor, both of which must be in the context by now.
    if (params.perspective != 0) {
        context.camera.emplace(*context.screen, params.width, params.perspective,
                               params.depthOfField[0], params.depthOfField[1], context.antialias);
    }
    return 1;
}

int setupScene(const SceneParams& params, RenderContext& context, Platform& platform,
               std::vector<std::uint8_t>* memoryImage) {
    Console& console = platform.console;
    // setupRays relies on checked parameters, so this has to come before it.
    if (!checkParameters(params, console)) return 0;
    // An image in memory writes no file, so no file of the scene can be overwritten.
    if (memoryImage == nullptr && !checkOutputFiles(params, console)) return 0;
    // The PNG of a render killed while it wrote it left its temporary file: the room it takes
    // is given back before the room is counted.
    if (memoryImage == nullptr && !params.pngFile.empty()) {
        AtomicReplacement::removeLeftovers(params.pngFile, AtomicReplacement::Link::writeThrough);
    }
    if (!setupRays(params, context, console)) return 0;

    // Sized before the output file is touched, so that a refusal leaves it as it was.
    int gridWidth = params.width * context.antialias;
    // The grid counts rays, not pixels: 640 x 480 at an antialias of 2 is 1280 x 960. The factor
    // is read from the context, so these products must follow setupRays.
    int gridHeight = params.height * context.antialias;
    // Read once, so that the computed band, the check of a pinned one and the message below all
    // judge by the same figure.
    const std::uint64_t freeBytes = platform.memory.bytes();
    int rows = sweepBandRows(freeBytes, params.width, context.antialias, gridHeight);
    // The environment variable replaces the computed row count. A pin that is refused ends the
    // setup with its reason; it does not fall back on the computed count.
    if (const char* pin = std::getenv(kBandRowsVariable)) {
        std::string why;
        std::optional<int> pinned =
            pinnedBandRows(pin, freeBytes, gridWidth, gridHeight,
                           memoryBesideBand(params.width, context.antialias, gridHeight), why);
        if (!pinned) {
            console.note("\n" + why);
            return 0;
        }
        rows = *pinned;
    }
    // Tested after the pin, so a computed count below 1 does not stop a run whose pin was
    // accepted.
    if (rows < 1) {
        console.note(
            format("\nNot enough free memory for the sweep buffer: one row of %d rays needs "
                   "%llu bytes beside the %llu the rest of the run takes; %llu are free",
                   gridWidth, static_cast<unsigned long long>(bandMemoryBytes(1, gridWidth)),
                   static_cast<unsigned long long>(
                       memoryBesideBand(params.width, context.antialias, gridHeight)),
                   static_cast<unsigned long long>(freeBytes)));
        return 0;
    }
    // Takes the final row count, so it waits for the band to be sized, yet still runs before the
    // writer opens the file.
    if (memoryImage == nullptr && !checkOutputRoom(params, gridWidth, rows, console)) return 0;

    // A new image truncates the file at its name: the band is had first, so that a band that
    // cannot be allocated leaves the old image as it was. A resume changes nothing in the file
    // before its band is had, and starts the band where the file asks.
    const bool resume = params.continueFlag;
    if (!resume) {
        context.sweep = std::make_unique<SweepBuffer>(context.gridMapping(), gridWidth, gridHeight,
                                                      0, kInitialDepth, rows, console);
        if (!context.sweep->isOk()) return 0;
    }
    if (memoryImage != nullptr) {
        context.output =
            std::make_unique<TgaWriter>(params.width, params.height, *memoryImage, console);
    } else {
        context.output = std::make_unique<TgaWriter>(params.outputFile, params.width, params.height,
                                                     resume, console);
    }
    if (!context.output->isOk()) return 0;
    // The same gamma that setupRays stored in the looks, so writer and context agree.
    context.output->encodeWithGamma(params.gamma);
    // An image in memory keeps 8 bits a channel and writes no file beside it.
    if (memoryImage == nullptr && params.keepsDeepLines() &&
        !context.output->keepDeepLines(resume)) {
        return 0;
    }
    if (!resume) return 1;

    // Only a resume gets here. The context passed on already holds the opened output, which is why
    // this buffer is made last while a new image has its buffer first.
    context.sweep = makeSweepBuffer(context, kInitialDepth, rows, console);
    return context.sweep->isOk() ? 1 : 0;
}

}  // namespace zantir
