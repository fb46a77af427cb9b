#include "image/texture_map.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <new>

#include "image/tga_format.h"
#include "platform/bounded_input.h"
#include "platform/file_handle.h"

namespace zantir {

namespace {

constexpr std::size_t kHeaderBytes = kTgaHeaderBytes;

// The result of adding 1 while u < 0 and then subtracting 1 while u > 1, in bounded time.
// Every step of that loop is exact but the last addition that lifts a negative u above -1,
// and u - floor(u) is the same value with the same single rounding. Non-finite values, for
// which the loop never ends, give 0.
double wrapCoordinate(double u) {
    if (!std::isfinite(u)) return 0.0;
    if (u >= 0 && u <= 1) return u;
    const double r = u - std::floor(u);
    return r == 0 && u > 0 ? 1.0 : r;  // a whole number above 1 stops at 1
}

// Room after the texels for what a TGA file may carry there (an extension area, a footer);
// input that goes on further is not the image its header describes.
constexpr long long kTrailingBytes = 1 << 20;
// Room made at once for input of unknown length; more grows as it comes.
constexpr long long kUnknownLengthReserve = 1 << 26;
// Before the header is read: the largest file whose header this reader accepts.
constexpr long long kLargestTexture = kHeaderBytes + 32767LL * 32767 * 3 + kTrailingBytes;

// Reads until `data` holds `want` bytes or the input ends; false when reading ended early.
bool readUpTo(BoundedInput& input, std::vector<std::uint8_t>& data, std::size_t want) {
    std::array<std::uint8_t, 65536> chunk;
    while (data.size() < want) {
        const long long got = input.read(chunk.data(), std::min(chunk.size(), want - data.size()));
        if (got < 0) return false;
        if (got == 0) return true;
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
    return true;
}

// Empty when the header describes texels this reader addresses correctly, otherwise why not.
std::string headerProblem(const std::vector<std::uint8_t>& data) {
    if (data.size() < kHeaderBytes) {
        return format("it is %zu bytes long, shorter than the %zu bytes of a tgafile header",
                      data.size(), kHeaderBytes);
    }
    const TgaHeader header = parseTgaHeader(data.data());
    if (header.imageType != kTgaTrueColour) {
        return format(
            "its image type is %d; only uncompressed true-colour images (type 2) "
            "can be used",
            header.imageType);
    }
    if (header.colourMapType != 0 || header.colourMapLength != 0) {
        return "it has a colour map, which would shift the texels";
    }
    if (header.bitsPerPixel != kTgaBitsPerPixel) {
        return format("it has %d bits per pixel; only 24 can be used", header.bitsPerPixel);
    }
    if (header.idLength != 0) {
        return format("it has an image ID of %d bytes, which would shift the texels",
                      header.idLength);
    }
    if (header.width == 0 || header.height == 0 || header.width > kTgaMaxSide ||
        header.height > kTgaMaxSide) {
        return format("its size %dx%d is outside 1x1 to 32767x32767", header.width, header.height);
    }
    return {};
}

}  // namespace

void TextureMap::open(const std::string& fileName, Console& console, StopRequest stop) {
    ok = false;
    width = 0;
    height = 0;
    bytes.clear();
    name = fileName;

    BoundedInput input(name, stop, kLargestTexture);
    if (!input.isOpen()) {
        const int err = errno;
        console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
        console.note(format("%s: %s\n", name.c_str(), errorText(err).c_str()));
        return;
    }
    std::vector<std::uint8_t> data;
    std::string problem;
    try {
        bool read = readUpTo(input, data, kHeaderBytes);
        problem = read ? headerProblem(data) : std::string();
        if (read && problem.empty()) {
            const long long texels = static_cast<long long>(parseTgaHeader(data.data()).width) *
                                     parseTgaHeader(data.data()).height;
            const long long expected = kHeaderBytes + texels * 3;
            input.setMaxBytes(expected + kTrailingBytes);
            // A header may claim far more than the file holds: room for what is there.
            const long long length = input.regularFileLength();
            data.reserve(static_cast<std::size_t>(
                std::min(expected, length >= 0 ? length : kUnknownLengthReserve)));
            read = readUpTo(input, data, static_cast<std::size_t>(input.maxBytes()) + 1);
        }
        if (!read && input.stopped()) {
            console.note(format("\nStopped while reading texture '%s'\n", name.c_str()));
            return;
        }
        if (!read && input.tooLong()) {
            problem = format("the file goes on past %lld bytes, far more than its header says",
                             input.maxBytes());
        } else if (!read) {
            console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
            console.note(format("%s: %s\n", name.c_str(), errorText(input.error()).c_str()));
            return;
        }
    } catch (const std::bad_alloc&) {
        problem = "not enough memory to hold it";
    }
    if (!problem.empty()) {
        console.note(format("\nCannot use texture '%s': %s\n", name.c_str(), problem.c_str()));
        return;
    }
    const TgaHeader header = parseTgaHeader(data.data());
    width = header.width;
    height = header.height;
    bytes = std::move(data);
    ok = true;
}

void TextureMap::adopt(const std::string& fileName, std::vector<std::uint8_t> fileBytes,
                       Console& console) {
    ok = false;
    name = fileName;
    std::string problem = headerProblem(fileBytes);
    if (problem.empty()) {
        const TgaHeader header = parseTgaHeader(fileBytes.data());
        const long long expected =
            kHeaderBytes + static_cast<long long>(header.width) * header.height * 3;
        if (static_cast<long long>(fileBytes.size()) > expected + kTrailingBytes) {
            problem = "it goes on far past the texels its header describes";
        } else {
            width = header.width;
            height = header.height;
            bytes = std::move(fileBytes);
            ok = true;
            return;
        }
    }
    console.note(format("\nCannot use texture '%s': %s\n", name.c_str(), problem.c_str()));
}

Color TextureMap::texel(std::uint64_t offset) const {
    const float b = byteAt(offset);
    const float g = byteAt(offset + 1);
    const float r = byteAt(offset + 2);
    return Color{r / 255.0f, g / 255.0f, b / 255.0f};
}

Color TextureMap::sample(double u, double v) const {
    if (!ok) return Color{};
    u = wrapCoordinate(u);
    v = wrapCoordinate(v);
    const double su = u * (width - 1);
    const double sv = v * (height - 1);
    const int ix = static_cast<int>(std::floor(su));
    const int iy = static_cast<int>(std::floor(sv));
    const double fu = su - std::trunc(su);
    const double fv = sv - std::trunc(sv);

    // File offsets: texels start after the header; the next row is width texels on.
    const std::uint64_t row = static_cast<std::uint64_t>(width) * 3;
    const std::uint64_t offset = tgaPixelOffset(width, ix, iy);
    const Color t00 = texel(offset);
    const Color t10 = texel(offset + 3);
    const Color t01 = texel(offset + row);
    const Color t11 = texel(offset + row + 3);

    // The lower column takes fu and the upper row is blended by fu, the lower row by fv.
    const float wa = static_cast<float>(fu);
    const float wb = static_cast<float>(1.0 - fu);
    const float wc = static_cast<float>(fv);
    const float wd = static_cast<float>(1.0 - fv);
    auto blend = [&](float c00, float c10, float c01, float c11) {
        float sum = c00 * wa;
        sum += c10 * wb;
        sum += c01 * wc;
        sum += c11 * wd;
        return sum;
    };
    return Color{blend(t00.r, t10.r, t01.r, t11.r), blend(t00.g, t10.g, t01.g, t11.g),
                 blend(t00.b, t10.b, t01.b, t11.b)};
}

}  // namespace zantir
