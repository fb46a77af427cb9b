#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "geometry/color.h"
#include "image/deep_lines.h"
#include "image/tga_format.h"
#include "platform/console.h"
#include "platform/file_handle.h"

namespace zantir {

// The output image: an uncompressed 24-bit TGA, top line first, written one line at a time.
// Owns the pixel cursor that drives rendering. A resumed file continues at its first line
// that is not complete.
class TgaWriter {
  public:
    TgaWriter(std::string fileName, int width, int height, bool resume, Console& console);
    // An image kept in memory instead of a file: each completed line's bytes are appended to
    // `memory`, exactly as the file would hold them after its header.
    TgaWriter(int width, int height, std::vector<std::uint8_t>& memory, Console& console);
    ~TgaWriter();
    TgaWriter(const TgaWriter&) = delete;
    TgaWriter& operator=(const TgaWriter&) = delete;

    // Where the writer stands after construction; `done` mirrors State::complete for the
    // renderer.
    enum class State {
        collecting,   // pixels are taken
        complete,     // every line is written (or was already in the resumed file)
        interrupted,  // the break key stopped it; every completed line is on disk
        failed,       // a write failed, the message is printed; no more pixels are taken
        closed,       // closed, or never opened: no more pixels are taken
    };

    // Whether construction succeeded; a writer that is not ok is never used.
    bool isOk() const { return ok; }
    State currentState() const { return state; }
    // Stores the pixel at the cursor and moves the cursor on; a completed line is written at
    // once.
    void putPixel(const Color& c);
    // The same for a whole line of `width` pixels at the start of a line (as putPixel for each
    // of them, in one pass).
    void putLine(const Color* pixels);
    // Colours handed over from now on are linear light, encoded with the power 1 / gamma before
    // they are stored (negative channels as 0); a gamma of 1 stores them as they are.
    void encodeWithGamma(double gamma) { encodingPower = 1.0 / gamma; }
    // Writes buffered lines through to the file and the disk; false (with a message) on failure.
    bool sync();
    // Makes the lines already handed to the system durable, without a message; callable from
    // another thread while lines are written (each line is handed over as it is completed).
    // False with errno set on failure.
    bool syncLinesWritten() const;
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

    // Takes no more pixels: the renderer saw a stop request between lines, where its state is
    // whole. Every completed line is then on disk.
    void stopForBreak();

    // True once the break key stopped the writer; every completed line is then on disk.
    bool interrupted() const { return state == State::interrupted; }
    // True once a write failed; the message has been printed.
    bool failed() const { return state == State::failed; }

    int width;
    int height;
    int cursorX = 0;
    int cursorY = 0;
    bool done = false;
    int resumeLine = 0;  // the line this run started at

    const std::string& fileName() const { return name; }

  private:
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
    // The file's sync: the one started when the image was completed, or one now. False with
    // errno set on failure.
    bool syncFile();
    void enter(State next);
    // Construction failed: nothing is taken.
    void refuse();

    std::string name;
    Console& console;
    FileHandle file;
    int descriptor = -1;            // the file's, for syncLinesWritten; fixed while it is open
    std::size_t unhandedBytes = 0;  // written since the disk was last asked to take the lines
    std::vector<std::uint8_t>* memory = nullptr;  // the image's lines when kept in memory
    std::vector<std::uint8_t> lineBuffer;
    std::unique_ptr<DeepLines> deep;  // the 16-bit lines, when kept
    double encodingPower = 1.0;       // the power colours are raised to; 1 for none
    std::size_t lineBytes = 0;
    bool ok = true;
    State state = State::collecting;
    // Started when the last line is written, so that the disk takes the image while the
    // render tidies up; its errno, 0 on success. Waited for before the file is closed.
    std::future<int> finalSync;
};

}  // namespace zantir
