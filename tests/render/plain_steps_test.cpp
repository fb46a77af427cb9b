// The tracer's bounds against the plain steps of the march, back-off and bisection: wherever
// the plain loops end, the tracer must give exactly their colour.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "fractal/distance_estimate.h"
#include "render/pixel_tracer.h"
#include "scene/parameter_reader.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/render_scene.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// What the plain steps did for one pixel, and how many steps each loop took.
struct PlainTrace {
    Color colour;
    long backOffSteps = 0;
    long halvings = 0;
};

// Longer loops than this are taken as loops that do not end in reasonable time: the tracer's
// back-off starts to grow after as many steps.
constexpr long kMaxSteps = long{1} << 20;
constexpr long kMaxMarch = long{1} << 26;
constexpr long kMaxHalvings = 2200;

double plainEstimate(const RenderContext& context, Vec3 p, Vec3& world, Quaternion& gradient) {
    world = context.rotation->inverse(p);
    return distanceEstimate(Quaternion{world.x, world.y, world.z, 0.0}, context.juliaConstant,
                            gradient, context.maxIterations, static_cast<float>(10000.0));
}

// A pixel of the first row (whose start depth nothing has carved), traced by the plain loops
// with no bound of any kind.
std::optional<PlainTrace> plainTrace(const RenderContext& context, int column) {
    const double ns = context.nearSurface;
    PlainTrace result;
    Quaternion g;
    Vec3 w, w2;
    float cell = 2.5f;
    Vec3 v = context.screen->inverse(Vec3{static_cast<double>(column), 0, 0});
    v.z = cell;
    double d1 = plainEstimate(context, v, w, g);
    Vec3 v2{v.x, v.y, v.z - d1};
    double d2 = plainEstimate(context, v2, w2, g);
    bool hit = false;
    for (long steps = 0; !hit && cell > -2.5; ++steps) {
        if (steps > kMaxMarch) return std::nullopt;
        if (d2 > ns) {
            cell = static_cast<float>(cell - d1);  // the carve of the ray's own cell
            v = v2;
            d1 = d2;
            v2 = Vec3{v.x, v.y, v.z - d1};
            d2 = plainEstimate(context, v2, w2, g);
        } else {
            hit = true;
        }
    }
    if (!hit) {
        const Color& top = context.backgroundTop;
        result.colour = top;  // row 0 is the top colour exactly
        return result;
    }
    while (d1 < ns) {
        if (++result.backOffSteps > kMaxSteps) return std::nullopt;
        v.z = v.z + ns;
        d1 = plainEstimate(context, v, w, g);
    }
    double t = d1, s = d1;
    v2 = Vec3{v.x, v.y, v.z - t};
    d2 = plainEstimate(context, v2, w2, g);
    while (std::fabs(d2 - ns) > context.nearTolerance) {
        // Past this the step has halved to 0: nothing can move any more, the last probe stays.
        if (++result.halvings > kMaxHalvings) break;
        s = s * 0.5f;
        t = d2 <= ns ? t - s : t + s;
        v2 = Vec3{v.x, v.y, v.z - t};
        d2 = plainEstimate(context, v2, w2, g);
    }
    Vec3 n = normalised(context.rotation->forward(Vec3{g.r, g.i, g.j}));
    double diffuse = dot(context.lightVector, n);
    if (diffuse < 0) diffuse = 0;
    float d = static_cast<float>(diffuse);
    const Color& a = context.ambient;
    const Color& k = context.diffuse;
    result.colour = Color{a.r + d * k.r, a.g + d * k.g, a.b + d * k.b};
    return result;
}

SceneParams readScene(const std::string& text) {
    SceneParams params;
    applyDefaults(params);
    EXPECT_EQ(parseParameterText(text, params), 0) << text;
    return params;
}

// A one-line image whose first pixels run their back-off far past 1024 steps of NEAR_SURFACE:
// a low iteration limit makes the estimate 0 within a large radius.
std::string lowIterationScene(const std::string& output, const char* corner, int iterations,
                              int width = 1, const std::string& more = "") {
    return "OUTPUT_TGAFILE " + output + "\nXWIDTH_PIXELS " + std::to_string(width) +
           "\nYWIDTH_PIXELS 1\nTOPRIGHT_CORNER " + corner + "\nMAX_ITERATIONS " +
           std::to_string(iterations) +
           "\nCOLOR_DIFFUSE 0 0.2577630049800417 0\nLIGHT_DIRECTION 0 1 1.37\n"
           "BACKGROUND_TOP 0 0 0\n" +
           more + "END\n";
}

TEST(PlainSteps, TheSinglePixelBackingOffPastAThousandStepsIsGreen0x34) {
    TempDir dir;
    SceneParams params = readScene(lowIterationScene(dir.path("out.tga"), "1 1.7 0", 2));
    std::vector<unsigned char> image = renderScene(params, 2).bytes;
    ASSERT_EQ(image.size(), 18u + 3);
    EXPECT_EQ(image[18 + 1], 0x34) << "green";
    EXPECT_EQ(image[18 + 0], 0);
    EXPECT_EQ(image[18 + 2], 0);
}

struct BoundCase {
    const char* name;
    std::string scene;     // with @OUT@ for the output file
    long minBackOffSteps;  // the plain back-off of some pixel runs at least this long
    long minHalvings;      // the plain bisection of some pixel runs at least this long
};

TEST(PlainSteps, EveryPixelThatThePlainStepsFinishIsTracedExactlyAsThey) {
    const BoundCase cases[] = {
        {"back-off past 1024 steps", lowIterationScene("@OUT@", "1 1.7 0", 2, 7), 1025, 0},
        {"back-off, three iterations", lowIterationScene("@OUT@", "1 1.7 0", 3, 7), 1025, 0},
        {"back-off, a wider window", lowIterationScene("@OUT@", "2 2.5 0", 2, 9), 1025, 0},
        {"back-off of a smaller NEAR_SURFACE",
         lowIterationScene("@OUT@", "1 1.7 0", 2, 3, "NEAR_SURFACE 0.0005\n"), 190000, 0},
        // Where the estimate jumps across NEAR_SURFACE the tolerance is out of reach: the
        // plain bisection halves its step all the way to 0.
        {"bisection to the end",
         "OUTPUT_TGAFILE @OUT@\nXWIDTH_PIXELS 200\nYWIDTH_PIXELS 1\nCENTER_POSITION 1 -0.55 0\n"
         "XWIDTH_REAL 0.8\nYWIDTH_REAL 0.6\nQUAT_CONSTANT -0.2 0.8 0 0\nMAX_ITERATIONS 20\n"
         "NEAR_SURFACE 0.002\nBACKGROUND_TOP 0 0 0\nLIGHT_DIRECTION -0.3 0.6 -1\nYAW_ANGLE 30\n"
         "PITCH_ANGLE 20\nEND\n",
         0, 1000},
    };
    TempDir dir;
    for (const BoundCase& c : cases) {
        std::string text = c.scene;
        text.replace(text.find("@OUT@"), 5, dir.path("bound.tga"));
        SceneParams params = readScene(text);
        FakePlatform fake;
        Platform platform = fake.platform();
        RenderContext context;
        ASSERT_EQ(setupScene(params, context, platform), 1) << c.name;
        long longestBackOff = 0, longestBisection = 0;
        int compared = 0;
        for (int column = 0; column < params.width; ++column) {
            std::optional<PlainTrace> plain = plainTrace(context, column);
            if (!plain) continue;
            ++compared;
            longestBackOff = std::max(longestBackOff, plain->backOffSteps);
            longestBisection = std::max(longestBisection, plain->halvings);
            Color traced =
                tracePixel(context, *context.sweep, *context.screen, column, 0, StopRequest())
                    .colour;
            EXPECT_EQ(traced.r, plain->colour.r) << c.name << ", column " << column;
            EXPECT_EQ(traced.g, plain->colour.g) << c.name << ", column " << column;
            EXPECT_EQ(traced.b, plain->colour.b) << c.name << ", column " << column;
        }
        EXPECT_GE(longestBackOff, c.minBackOffSteps) << c.name << ": the case tests nothing";
        EXPECT_GE(longestBisection, c.minHalvings) << c.name << ": the case tests nothing";
    }
}

}  // namespace
}  // namespace zantir
