/*
 * Plays tones by writing sound events to a Linux input device, or rings the terminal bell at most
 * once when no usable device opens. The first start() looks for the device and the outcome is
 * kept; stop() and wait() act only on a device found that way, so before it they do nothing. The
 * destructor silences a tone still marked as sounding, then closes the descriptor.
 */
#include "platform/speaker_tone.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace zantir {

namespace {

constexpr const char* kSpeakerPath = "/dev/input/by-path/platform-pcspkr-event-spkr";

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Bits count from the lowest of byte 0: EV_SND, 18, is bit 2 of byte 2.
bool testBit(const unsigned char* bits, int bit) {
    return (bits[bit / 8] >> (bit % 8)) & 1;
}

// Whether the event device can play tones.
bool playsTones(int fd) {
    unsigned char types[(EV_MAX + 8) / 8] = {};
    unsigned char sounds[(SND_MAX + 8) / 8] = {};
    if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0 || !testBit(types, EV_SND)) {
        return false;
    }
    return ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && testBit(sounds, SND_TONE);
}

int openForTones(const char* path) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (playsTones(fd)) return fd;
    close(fd);
    return -1;
}

// Tries the fixed path first, then the event devices in directory order; the caller owns the
// descriptor returned.
int findSpeaker() {
    int fd = openForTones(kSpeakerPath);
    if (fd >= 0) return fd;
    std::unique_ptr<DIR, DirCloser> dir(opendir("/dev/input"));
    if (!dir) return -1;
    while (dirent* entry = readdir(dir.get())) {
        if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
        std::string path = std::string("/dev/input/") + entry->d_name;
        fd = openForTones(path.c_str());
        if (fd >= 0) return fd;
    }
    return -1;
}

}  // namespace

SpeakerTone::~SpeakerTone() {
    if (device < 0) return;
    // A tone left playing would go on after the program has ended.
    if (sounding) send(0);
    close(device);
}

bool SpeakerTone::haveSpeaker() {
    if (!probed) {
        // Set before the search, so that a failed one is not repeated for every tone.
        probed = true;
        device = findSpeaker();
    }
    return device >= 0;
}

bool SpeakerTone::send(int hertz) {
    input_event events[2] = {};
    events[0].type = EV_SND;
    events[0].code = SND_TONE;
    events[0].value = hertz;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    return write(device, events, sizeof events) == static_cast<ssize_t>(sizeof events);
}

void SpeakerTone::start(int hertz) {
    if (haveSpeaker()) {
        // Zero hertz silences the speaker, so it does not count as sounding.
        sounding = send(hertz) && hertz != 0;
        return;
    }
    if (!belled) {
        belled = true;
        if (isatty(STDOUT_FILENO) == 1) {
            std::fputs("\a", stdout);
            std::fflush(stdout);
        }
    }
}

void SpeakerTone::stop() {
    // After a failed write `sounding` stays as it was, so the destructor can try again.
    if (device >= 0 && send(0)) sounding = false;
}

void SpeakerTone::wait(int milliseconds) {
    // Without a speaker there is nothing to listen to, so nothing to wait for.
    if (device >= 0 && milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

}  // namespace zantir
