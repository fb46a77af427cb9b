#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zantir {

// How the motion from a key to the next runs in time. The curve between the keys stays what
// it is (the spline, or straight with --linear); the easing moves the frames along it. Frame j
// of a segment of n frames lies at t = j / n, and is drawn at s(t) of the way along:
//   linear       s = t
//   ease-in      s = t * t                    (starts slowly)
//   ease-out     s = 1 - (1 - t) * (1 - t)    (ends slowly)
//   ease-in-out  s = t * t * (3 - 2 * t)      (both)
//   hold         s = 0                        (the key stays for all n frames, then the next)
enum class Easing { Linear, EaseIn, EaseOut, EaseInOut, Hold };

double eased(Easing easing, double t);
// The easing of a name above; none for another word.
std::optional<Easing> easingNamed(const std::string& name);

// A key of the sequence with its timing: the frames that lead from it to the next key (0: not
// given) and the easing of that motion.
struct TimedKey {
    std::string file;
    int frames = 0;
    Easing easing = Easing::Linear;
};

// A key as the command line gives it: "KEY.par", "KEY.par:48", "KEY.par:ease-in" or
// "KEY.par:48:ease-in". A name whose last parts are no frame count or easing is a file name
// as it stands (so "a:b.par" is the file "a:b.par"). Empty when a frame count is out of range,
// with the reason in `error`.
std::optional<TimedKey> parseTimedKey(const std::string& arg, std::string& error);

// Reads a sequence file: one key a line, "KEY.par [FRAMES] [EASING]", blank lines and lines
// starting with # ignored. Key names that are not absolute are taken from the sequence file's
// folder. Empty, with the reason (and line) in `error`, when the file cannot be read or a line
// is not of that form.
std::optional<std::vector<TimedKey>> readSequenceFile(const std::string& file, std::string& error);

// Where the frames of a sequence lie on its segments.
class KeyTiming {
  public:
    struct Place {
        int segment;  // the key the frame starts from
        double s;     // how far along the segment's curve, in [0, 1); 0 is the key itself
    };

    // Evenly spaced frames, as many as `frames` (each segment eased as its key says).
    static KeyTiming even(const std::vector<TimedKey>& keys, bool loop, int frames);
    // Each segment as long as its key says; every key that begins a segment gives its count.
    static KeyTiming counted(const std::vector<TimedKey>& keys, bool loop);

    int frames() const { return total; }
    Place place(int frame) const;

  private:
    std::vector<long long> starts;  // the first frame of each segment (counted timing)
    std::vector<int> lengths;       // frames of each segment (counted timing)
    std::vector<Easing> easing;     // of each segment
    int segmentCount = 0;
    int total = 0;
    bool loop = false;
    bool isEven = true;
};

// Checks the keys' timing together: either no key gives a frame count (the frames come from
// --frames, `frames`, spaced evenly) or every key that begins a segment does (and --frames, if
// given, agrees). The last key without loop begins no segment and takes no timing. Returns the
// timing, or none with the reason in `error`. `frames` is 0 when --frames was not given.
std::optional<KeyTiming> timingOf(const std::vector<TimedKey>& keys, bool loop, int frames,
                                  std::string& error);

}  // namespace zantir
