#include "image/exr_writer.h"

#include <cstdio>
#include <exception>

#if ZANTIR_HAVE_OPENEXR
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#endif

namespace zantir {

#if ZANTIR_HAVE_OPENEXR

bool exrAvailable() {
    return true;
}

bool writeExr(const std::string& fileName, int width, int height,
              const std::vector<ExrPixel>& pixels, int colourBits, Console& console) {
    const std::string part = fileName + ".part";
    try {
        const bool half = colourBits == 16;
        const Imf::PixelType colourType = half ? Imf::HALF : Imf::FLOAT;
        Imf::Header header(width, height);
        for (const char* name : {"R", "G", "B"})
            header.channels().insert(name, Imf::Channel(colourType));
        for (const char* name : {"Z", "N.X", "N.Y", "N.Z", "orbit"}) {
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        }
        // OpenEXR reads the channels out of the pixel records with these strides.
        const std::size_t count = pixels.size();
        std::vector<Imath::half> halves(half ? count * 3 : 0);
        std::vector<float> floats(half ? 0 : count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            const Color& c = pixels[i].colour;
            if (half) {
                halves[i * 3] = c.r;
                halves[i * 3 + 1] = c.g;
                halves[i * 3 + 2] = c.b;
            } else {
                floats[i * 3] = c.r;
                floats[i * 3 + 1] = c.g;
                floats[i * 3 + 2] = c.b;
            }
        }
        Imf::FrameBuffer frame;
        const std::size_t colourSize = half ? sizeof(Imath::half) : sizeof(float);
        char* colourBase =
            half ? reinterpret_cast<char*>(halves.data()) : reinterpret_cast<char*>(floats.data());
        const char* names[] = {"R", "G", "B"};
        for (int k = 0; k < 3; ++k) {
            frame.insert(names[k], Imf::Slice(colourType, colourBase + k * colourSize,
                                              3 * colourSize, 3 * colourSize * width));
        }
        char* base = const_cast<char*>(reinterpret_cast<const char*>(pixels.data()));
        const std::size_t stride = sizeof(ExrPixel);
        auto passSlice = [&](std::size_t offset) {
            return Imf::Slice(Imf::FLOAT, base + offset, stride, stride * width);
        };
        frame.insert("Z", passSlice(offsetof(ExrPixel, depth)));
        frame.insert("N.X", passSlice(offsetof(ExrPixel, normalX)));
        frame.insert("N.Y", passSlice(offsetof(ExrPixel, normalY)));
        frame.insert("N.Z", passSlice(offsetof(ExrPixel, normalZ)));
        frame.insert("orbit", passSlice(offsetof(ExrPixel, orbit)));
        {
            Imf::OutputFile file(part.c_str(), header);
            file.setFrameBuffer(frame);
            file.writePixels(height);
        }
        if (std::rename(part.c_str(), fileName.c_str()) != 0) {
            std::remove(part.c_str());
            console.note(format("\nProblem writing exrfile to disk: %s (cannot rename %s)",
                                fileName.c_str(), part.c_str()));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        std::remove(part.c_str());
        console.note(
            format("\nProblem writing exrfile to disk: %s (%s)", fileName.c_str(), e.what()));
        return false;
    }
}

#else

bool exrAvailable() {
    return false;
}

bool writeExr(const std::string& fileName, int, int, const std::vector<ExrPixel>&, int,
              Console& console) {
    console.note(format("\nProblem writing exrfile to disk: %s (this build has no OpenEXR)",
                        fileName.c_str()));
    return false;
}

#endif

}  // namespace zantir
