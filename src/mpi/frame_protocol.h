#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zantir::mpi {

// Message tags of an animation over MPI, apart from those of a single image.
enum FrameTag : int {
    kFrameReady = 11,  // rank -> 0: one int, 1 when the rank read and checked the sequence
    kFrameDeal = 12,   // 0 -> rank: one int, the frame to render, or kNoMoreFrames
    kFrameStop = 13,   // 0 -> rank: stop the frame being rendered, as a break would
    kFrameLines = 14,  // rank -> 0: FrameLines, while a frame renders and as a sign of life
    kFrameEnd = 15,    // rank -> 0: FrameReply, then the frame's console text
};

inline constexpr int kNoMoreFrames = -1;
// No more frames, and a rank was lost: the job cannot end in order (MPI_Finalize would wait for
// the lost rank), each rank leaves at once.
inline constexpr int kRankLost = -2;

struct FrameLines {
    std::int32_t frame;
    std::int32_t height;
    std::int32_t firstLine;
    std::int32_t nextLine;
};

struct FrameReply {
    std::int32_t frame;
    std::int32_t end;  // a FrameEnd
};

// Text a rank meant for the console, in order, each piece marked as printed or as a note:
// rank 0 shows it, as the only rank with a console.
class ConsoleText {
  public:
    void add(char kind, std::string_view text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        const std::size_t at = bytes.size();
        bytes.resize(at + 1 + sizeof length + text.size());
        bytes[at] = kind;
        std::memcpy(bytes.data() + at + 1, &length, sizeof length);
        std::memcpy(bytes.data() + at + 1 + sizeof length, text.data(), text.size());
    }
    // Calls show(kind, text) for each piece held in `data`; stops at a piece cut short.
    template <class Show>
    static void replay(const char* data, std::size_t size, Show show) {
        std::size_t at = 0;
        std::uint32_t length = 0;
        while (size - at >= 1 + sizeof length) {
            std::memcpy(&length, data + at + 1, sizeof length);
            if (size - at - 1 - sizeof length < length) return;
            show(data[at], std::string_view(data + at + 1 + sizeof length, length));
            at += 1 + sizeof length + length;
        }
    }
    const std::string& data() const { return bytes; }

  private:
    std::string bytes;
};

}  // namespace zantir::mpi
