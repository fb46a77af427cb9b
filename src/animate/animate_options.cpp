/*
 * Turns the words after "animate" into one AnimateOptions, or into a reason in `error`. One pass
 * over the words gathers switches, media options, keys and the raw frame count; checks that need
 * the whole command line come after it, because the options may stand in any order. The keys'
 * timing is settled before the range checks, since it decides the number of frames that
 * --frames-range and --print-frame are measured against. The first problem found ends the parse
 * without options.
 */
#include "animate/animate_options.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "scene/near_word.h"

namespace zantir {

namespace {

// A whole decimal number from 0 to `largest`, nothing else.
std::optional<int> number(const std::string& text, int largest) {
    // Ten digits are at most 9999999999, so strtoll cannot overflow a long long. The digit test
    // also refuses signs and blanks, which strtoll itself would accept.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Compared before narrowing: 9999999999 passes the length test but does not fit an int.
    if (value > largest) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

const char* animateUsage() {
    // Static, so the pointer from c_str() stays valid after the return.
    static const std::string usage =
        "Usage: zantir animate KEY1.par[:FRAMES][:EASING] KEY2.par [...] [--frames N] [--loop]\n"
        "                      [--linear] (or: zantir animate SEQUENCE_FILE [options])\n"
        "                      [--frames-range A:B] [--print-frame K] [-continue]\n" +
        std::string(mediaUsage());
    return usage.c_str();
}

std::optional<AnimateOptions> parseAnimateOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
    AnimateOptions options;
    std::vector<TimedKey> timed;
    std::optional<int> frames;
    std::optional<std::pair<int, int>> range;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves `i` onto the value, and the loop's own ++i then steps past it. The next word is
        // taken whatever it looks like: "--frames --loop" reads "--loop" as the count, which
        // number() refuses.
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        const MediaOption media = takeMediaOption(args, i, options.media, error);
        if (media == MediaOption::Refused) return std::nullopt;
        if (media == MediaOption::Taken) continue;
        if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--linear") {
            options.linear = true;
        } else if (arg == "-continue") {
            options.resume = true;
        } else if (arg == "--frames") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            frames = number(*v, kMaxFrames);
            // number() lets 0 through, but timingOf reads 0 as "--frames not given", so it has to
            // be refused here.
            if (!frames || *frames < 1) {
                error = "--frames takes a number of frames from 1 to 1000000, not '" + *v + "'";
                return std::nullopt;
            }
        } else if (arg == "--frames-range") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            std::size_t colon = v->find(':');
            // Both stay empty without a colon, and an empty half such as "5:" fails in number(),
            // so one test below covers every malformed range. "0:10" means frames 0 to 9.
            std::optional<int> a, b;
            if (colon != std::string::npos) {
                a = number(v->substr(0, colon), kMaxFrames);
                b = number(v->substr(colon + 1), kMaxFrames);
            }
            if (!a || !b || *a >= *b) {
                error = "--frames-range takes A:B with frame numbers A < B, not '" + *v + "'";
                return std::nullopt;
            }
            range = std::make_pair(*a, *b);
        } else if (arg == "--print-frame") {
            const std::string* v = value();
            if (!v) return std::nullopt;
            options.printFrame = number(*v, kMaxFrames);
            if (!options.printFrame) {
                error = "--print-frame takes a frame number, not '" + *v + "'";
                return std::nullopt;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            error = "Unknown option '" + arg + "'";
            if (nearContinueSwitch(arg)) error += "; did you mean -continue?";
            return std::nullopt;
        } else {
            std::optional<TimedKey> key = parseTimedKey(arg, error);
            if (!key) return std::nullopt;
            timed.push_back(*key);
        }
    }
    // One name alone is no animation: it is the file that lists the keys (unless it is a key).
    const auto isKey = [](const std::string& name) {
        // The name must be longer than the suffix, so ".par" alone is not a key.
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".par") == 0;
    };
    if (timed.size() == 1 && !isKey(timed[0].file)) {
        std::optional<std::vector<TimedKey>> listed = readSequenceFile(timed[0].file, error);
        if (!listed) return std::nullopt;
        timed = std::move(*listed);
    }
    // Has to come before timingOf, which reads keys.back() and subtracts 1 from the key count.
    if (timed.size() < 2) {
        error = "An animation needs at least two keyframe parameter files";
        return std::nullopt;
    }
    std::optional<KeyTiming> timing = timingOf(timed, options.loop, frames.value_or(0), error);
    if (!timing) return std::nullopt;
    for (const TimedKey& key : timed) {
        options.keys.push_back(key.file);
        // Only a sequence that asks for its own timing leaves the even spacing.
        if (key.frames != 0 || key.easing != Easing::Linear) options.timing = timing;
    }
    // When the keys carry counts, the total comes from them: counts 10 and 20 on an open path of
    // three keys give 31 frames.
    options.frames = timing->frames();
    error = mediaProblem(options.media);
    if (!error.empty()) return std::nullopt;
    options.firstFrame = range ? range->first : 0;
    options.endFrame = range ? range->second : options.frames;
    // Checking the end is enough, as A < B already holds. Without a range the end equals the frame
    // count and passes.
    if (options.endFrame > options.frames) {
        error = "--frames-range must lie within the " + std::to_string(options.frames) + " frames";
        return std::nullopt;
    }
    if (options.printFrame && *options.printFrame >= options.frames) {
        error =
            "--print-frame must name one of the frames 0 to " + std::to_string(options.frames - 1);
        return std::nullopt;
    }
    return options;
}

}  // namespace zantir
