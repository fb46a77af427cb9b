/*
 * Decides where each frame lies in time between the keys. Keys become TimedKey values from command
 * line words or from the lines of a sequence file; timingOf then checks them as a group and picks
 * even or counted timing, and place() maps a frame number to a segment and an eased position on
 * it. A frame count of 0 means "not given" throughout, so a written 0 is refused. place() works in
 * integers up to its last division, so a frame that falls on a key gets exactly s = 0.
 */
#include "animate/key_timing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "animate/animate_options.h"

namespace zantir {

namespace {

// A frame count from 1 to kMaxFrames, or none for a word that is not a whole number.
std::optional<long long> count(const std::string& text) {
    // Takes any number of up to ten digits and leaves the range to countInRange. That way
    // "KEY.par:0" is reported as a bad count instead of passing as a file name.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool countInRange(long long n, const std::string& key, std::string& error) {
    if (n >= 1 && n <= kMaxFrames) return true;
    error = "the frames of key '" + key + "' must be from 1 to " + std::to_string(kMaxFrames) +
            ", not " + std::to_string(n);
    return false;
}

}  // namespace

// At t = 0.5 ease-in gives 0.25, ease-out 0.75 and ease-in-out 0.5. All but hold run from 0 at t =
// 0 to 1 at t = 1, so the motion meets the next key without a jump; hold jumps there.
double eased(Easing easing, double t) {
    switch (easing) {
        case Easing::Linear:
            return t;
        case Easing::EaseIn:
            return t * t;
        case Easing::EaseOut:
            return 1.0 - (1.0 - t) * (1.0 - t);
        case Easing::EaseInOut:
            return t * t * (3.0 - 2.0 * t);
        case Easing::Hold:
            return 0.0;
    }
    return t;
}

std::optional<Easing> easingNamed(const std::string& name) {
    if (name == "linear") return Easing::Linear;
    if (name == "ease-in") return Easing::EaseIn;
    if (name == "ease-out") return Easing::EaseOut;
    if (name == "ease-in-out") return Easing::EaseInOut;
    if (name == "hold") return Easing::Hold;
    return std::nullopt;
}

std::optional<TimedKey> parseTimedKey(const std::string& arg, std::string& error) {
    TimedKey key{arg, 0, Easing::Linear};
    std::string rest = arg;
    std::size_t colon = rest.find_last_of(':');
    // Parts are peeled off from the right, the easing first: "k.par:48:ease-in" loses "ease-in",
    // then the colon is looked up again and 48 is read. The test for colon > 0 keeps the file name
    // from becoming empty, so ":48" remains a name.
    if (colon != std::string::npos && colon > 0) {
        if (std::optional<Easing> easing = easingNamed(rest.substr(colon + 1))) {
            key.easing = *easing;
            rest.resize(colon);
            key.file = rest;
            colon = rest.find_last_of(':');
        }
    }
    if (colon != std::string::npos && colon > 0) {
        if (std::optional<long long> n = count(rest.substr(colon + 1))) {
            // Cut before the range check so that the message names the key without its count.
            rest.resize(colon);
            if (!countInRange(*n, rest, error)) return std::nullopt;
            key.file = rest;
            key.frames = static_cast<int>(*n);
        }
    }
    return key;
}

std::optional<std::vector<TimedKey>> readSequenceFile(const std::string& file, std::string& error) {
    // A sequence is a few lines; anything much larger is not one.
    constexpr long long kMostBytes = 1 << 20;
    struct stat st;
    std::ifstream in(file);
    // Opening is not proof enough, since a folder can open as a stream on some systems; only a
    // regular file passes.
    if (!in || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "Cannot read the sequence file '" + file + "'";
        return std::nullopt;
    }
    if (st.st_size > kMostBytes) {
        error = "The sequence file '" + file + "' is larger than a sequence (1 MiB)";
        return std::nullopt;
    }
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::vector<TimedKey> keys;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        auto fail = [&](const std::string& why) {
            error = "Error in sequence file '" + file + "' at line " + std::to_string(number) +
                    ": " + why;
            return std::nullopt;
        };
        std::istringstream words(line);
        std::string name, second, third, more;
        // A # is special only at the start of the first word. After a key it counts as an ordinary
        // word, so "a.par 48 # note" is refused for having too many.
        if (!(words >> name) || name[0] == '#') continue;
        // Words that are absent leave their strings empty, which the tests below rely on.
        words >> second >> third >> more;
        if (!more.empty()) return fail("a line is KEY.par [FRAMES] [EASING], not more");
        TimedKey key{name, 0, Easing::Linear};
        // The name is used whole here: "a.par:48" in a sequence file is a file name, not a key
        // with a count.
        if (!std::filesystem::path(name).is_absolute() && !folder.empty()) {
            key.file = (folder / name).string();
        }
        if (std::optional<long long> n = count(second)) {
            // `error` is both the argument and the target of fail(); the new text is built
            // completely before it is assigned, so the reason survives.
            if (!countInRange(*n, name, error)) return fail(error);
            key.frames = static_cast<int>(*n);
        } else if (std::optional<Easing> easing = easingNamed(second)) {
            if (!third.empty()) return fail("the frame count comes before the easing");
            key.easing = *easing;
        } else if (!second.empty()) {
            return fail("'" + second + "' is neither a frame count nor an easing");
        }
        if (!third.empty()) {
            const std::optional<Easing> easing = easingNamed(third);
            if (!easing) {
                return fail("'" + third +
                            "' is no easing (linear, ease-in, ease-out, ease-in-out, hold)");
            }
            key.easing = *easing;
        }
        keys.push_back(key);
    }
    // getline ends the loop on a read error just as at the end of the file. Without this test a
    // partly read list would pass as a shorter sequence.
    if (in.bad()) {
        error = "Cannot read the sequence file '" + file + "'";
        return std::nullopt;
    }
    return keys;
}

KeyTiming KeyTiming::even(const std::vector<TimedKey>& keys, bool loop, int frames) {
    KeyTiming timing;
    timing.loop = loop;
    // Three keys make two segments, or three with loop, where the last key leads back to the
    // first.
    timing.segmentCount = static_cast<int>(keys.size()) - (loop ? 0 : 1);
    for (int i = 0; i < timing.segmentCount; ++i) {
        timing.easing.push_back(keys[static_cast<std::size_t>(i)].easing);
    }
    timing.total = frames;
    return timing;
}

KeyTiming KeyTiming::counted(const std::vector<TimedKey>& keys, bool loop) {
    // Borrows even() for the loop flag, segment count and easings; the total of 0 is replaced
    // below.
    KeyTiming timing = even(keys, loop, 0);
    timing.isEven = false;
    long long start = 0;
    for (int i = 0; i < timing.segmentCount; ++i) {
        timing.starts.push_back(start);
        timing.lengths.push_back(keys[static_cast<std::size_t>(i)].frames);
        start += keys[static_cast<std::size_t>(i)].frames;
    }
    // An open path has one more frame, the last key itself: counts 10 and 20 start at 0 and 10 and
    // total 31, with frame 30 on the last key. A loop needs none, because its next frame would be
    // frame 0 again.
    timing.total = static_cast<int>(loop ? start : start + 1);
    return timing;
}

KeyTiming::Place KeyTiming::place(int frame) const {
    if (segmentCount <= 0) return Place{0, 0.0};
    int segment = 0;
    long long rest = 0, span = 1;
    if (isEven) {
        // The frames spread evenly over the segments, the last on the last key (or, looped,
        // one step before the first).
        span = loop ? total : total - 1;
        if (span <= 0) return Place{0, 0.0};
        // With three keys, no loop and 5 frames, the span is 4: frame 1 has position 2, so segment
        // 0 at t = 0.5; frame 2 has position 4, exactly key 1; frame 4 has position 8, the last
        // key. The product is a long long because frames times segments can exceed an int.
        const long long position = static_cast<long long>(frame) * segmentCount;
        segment = static_cast<int>(position / span);
        rest = position % span;
    } else {
        // The segment is the last one starting at or before the frame: with starts 0 and 10, frame
        // 9 is in segment 0 and frame 10 in segment 1. This needs starts that increase from 0,
        // which counts of at least 1 provide.
        segment = static_cast<int>(
            std::upper_bound(starts.begin(), starts.end(), static_cast<long long>(frame)) -
            starts.begin() - 1);
        rest = frame - starts[static_cast<std::size_t>(segment)];
        span = lengths[static_cast<std::size_t>(segment)];
        // Past the last segment: the last key.
        if (rest >= span) return Place{segmentCount, 0.0};
    }
    // Returning here also keeps the index into `easing` in range, since an open path's last key
    // begins no segment.
    if (rest == 0 || segment >= segmentCount) return Place{segment, 0.0};
    const double t = static_cast<double>(rest) / static_cast<double>(span);
    return Place{segment, eased(easing[static_cast<std::size_t>(segment)], t)};
}

std::optional<KeyTiming> timingOf(const std::vector<TimedKey>& keys, bool loop, int frames,
                                  std::string& error) {
    // Needs at least one key, or the subtraction wraps around; parseAnimateOptions makes sure of
    // two.
    const std::size_t segments = loop ? keys.size() : keys.size() - 1;
    if (!loop && (keys.back().frames != 0 || keys.back().easing != Easing::Linear)) {
        error = "The last key '" + keys.back().file +
                "' leads to no other key and takes no frame count or easing (--loop leads it "
                "back to the first)";
        return std::nullopt;
    }
    std::size_t counted = 0;
    long long total = loop ? 0 : 1;
    for (std::size_t i = 0; i < segments; ++i) {
        if (keys[i].frames != 0) ++counted;
        total += keys[i].frames;
    }
    if (counted == 0) {
        if (frames == 0) {
            error = "--frames N is required, or a frame count for every key (KEY.par:N)";
            return std::nullopt;
        }
        return KeyTiming::even(keys, loop, frames);
    }
    // A segment without a count would have length 0 and share its start with the next one.
    if (counted != segments) {
        error = "Give a frame count to every key that leads to another (KEY.par:N), or to none";
        return std::nullopt;
    }
    // Past this check the total fits the int that counted() narrows it to.
    if (total > kMaxFrames) {
        error = "The keys' frame counts make " + std::to_string(total) + " frames, more than " +
                std::to_string(kMaxFrames);
        return std::nullopt;
    }
    if (frames != 0 && frames != total) {
        error = "The keys' frame counts make " + std::to_string(total) + " frames, not --frames " +
                std::to_string(frames);
        return std::nullopt;
    }
    return KeyTiming::counted(keys, loop);
}

}  // namespace zantir
