#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geometry/color.h"
#include "geometry/transform.h"
#include "image/deep_lines.h"
#include "platform/console.h"

namespace zantir {

// The output image: an uncompressed 24-bit TGA, top line first, written one line at a time.
// Owns the pixel cursor that drives rendering. A resumed file continues at its first line
// that is not complete.
class TgaWriter {
  public:
    TgaWriter(std::string fileName, int width, int height, const Transform* mapping, bool resume,
              Console& console);
    // An image kept in memory instead of a file: each completed line's bytes are appended to
    // `memory`, exactly as the file would hold them after its header.
    TgaWriter(int width, int height, const Transform* mapping, std::vector<std::uint8_t>& memory,
              Console& console);
    ~TgaWriter();
    TgaWriter(const TgaWriter&) = delete;
    TgaWriter& operator=(const TgaWriter&) = delete;

    bool isOk() const { return ok; }
    // Stores the pixel at the cursor and moves the cursor on; a completed line is written at
    // once, then the break flag is polled.
    void putPixel(const Color& c);
    // Writes buffered lines through to the file and the disk; false (with a message) on failure.
    bool sync();
    // Flushes and closes the file; false (with a message) when that fails.
    bool close();
    // Moves the cursor back to the start of an earlier (or the present) line, so that the lines
    // from there on are written again over the same bytes. Only at the start of a line, while
    // pixels are taken; false otherwise, with nothing changed unless the flush before the move
    // failed (then reported, as any failed write).
    bool rewindTo(int line);

    // Keeps every line also at 16 bits a channel, in DeepLines::pathFor(fileName()); called
    // right after construction. A resumed writer whose 16-bit file holds fewer lines than the
    // TGA moves its cursor back to the first line, so that the two are completed together.
    // False (with a message) when that file cannot be opened or written.
    bool keepDeepLines(bool resume);

    // Takes no more pixels, as the break key does; every completed line is then on disk.
    void stopForBreak();
    // Whether putPixel polls the break flag after each line. A renderer that traces many
    // lines at once polls it itself between them, so that it stops where its state is whole.
    bool pollsBreak = true;

    // True once the break key stopped the writer; every completed line is then on disk.
    bool interrupted() const { return breakSeen; }
    // True once a write failed; the message has been printed.
    bool failed() const { return writeFailed; }

    const Transform* mapping;
    int width;
    int height;
    int cursorX = 0;
    int cursorY = 0;
    bool done = false;
    int resumeLine = 0;  // the line this run started at

    const std::string& fileName() const { return name; }

    // The 18 header bytes this writer puts in front of a width x height image.
    static std::array<std::uint8_t, 18> header(int width, int height);

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    void createFile();
    void reopenFile();
    void writeLine();
    // Reports a failed write, flush or sync of the open file and stops taking pixels.
    void fail(int err);
    // The same for the 16-bit lines.
    void failDeep(int err);
    // Reopens the file for writing at the start of `line`, before the lines it already holds.
    bool reopenAt(int line);
    bool flushToDisk();

    std::string name;
    Console& console;
    File file;
    std::vector<std::uint8_t>* memory = nullptr;  // the image's lines when kept in memory
    std::vector<std::uint8_t> lineBuffer;
    std::unique_ptr<DeepLines> deep;  // the 16-bit lines, when kept
    std::size_t lineBytes = 0;
    bool ok = true;
    bool accepting = false;  // pixels are still stored: open, not failed, not interrupted
    bool breakSeen = false;
    bool writeFailed = false;
};

}  // namespace zantir
