// The EXR module, libzantir_exr.so: the image written with OpenEXR. Built apart from the layer
// of src/image/ and loaded by exr_writer.cpp when a job writes an EXR file.

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "image/exr_module.h"

namespace {

// Returns 0, or -1 with the reason in `problem`. OpenEXR reports failures by exceptions, which
// must end here: the caller has only a C function pointer and looks at nothing but the code and
// the text.
int writeImage(const char* path, const zantir::ExrModuleImage* image, char* problem,
               std::size_t problemSize) {
    try {
        const int width = image->width, height = image->height;
        // Any value other than 16 selects floats.
        const bool half = image->colourBits == 16;
        const Imf::PixelType colourType = half ? Imf::HALF : Imf::FLOAT;
        Imf::Header header(width, height);
        for (const char* name : {"R", "G", "B"})
            header.channels().insert(name, Imf::Channel(colourType));
        for (const char* name : {"Z", "N.X", "N.Y", "N.Z", "orbit"}) {
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        }
        // The colour goes through buffers of its own type; the passes are read in place out of
        // the records with their stride.
        const std::size_t count =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        // Only the buffer of the chosen type gets room, three values a pixel; the other stays
        // empty.
        std::vector<Imath::half> halves(half ? count * 3 : 0);
        std::vector<float> floats(half ? 0 : count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* record = image->records + i * image->stride;
            for (int k = 0; k < 3; ++k) {
                float value;
                // Copied bytewise, as the record is known here only as bytes at a run-time offset.
                std::memcpy(&value, record + image->colour[k], sizeof value);
                if (half) {
                    // Rounds to the nearest half; a magnitude of 65520 or more becomes infinite.
                    halves[i * 3 + k] = value;
                } else {
                    floats[i * 3 + k] = value;
                }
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
        // Slice takes a non-const pointer for reading and writing alike; an output file only reads
        // through it.
        char* base = const_cast<char*>(reinterpret_cast<const char*>(image->records));
        const std::size_t stride = image->stride;
        auto passSlice = [&](std::size_t offset) {
            // No shift of the base is needed, because a header made from width and height starts
            // its data window at (0, 0). Lines must follow one another without padding.
            return Imf::Slice(Imf::FLOAT, base + offset, stride, stride * width);
        };
        frame.insert("Z", passSlice(image->depth));
        frame.insert("N.X", passSlice(image->normalX));
        frame.insert("N.Y", passSlice(image->normalY));
        frame.insert("N.Z", passSlice(image->normalZ));
        frame.insert("orbit", passSlice(image->orbit));
        // Creates the file, so the header must have all its channels by now; the frame buffer
        // names the same eight.
        Imf::OutputFile file(path, header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
        return 0;
    } catch (const std::exception& e) {
        // Cuts a long reason to fit and still ends it with a zero.
        std::snprintf(problem, problemSize, "%s", e.what());
        return -1;
    }
}

// Static storage keeps the returned pointer good for as long as the module stays loaded.
const zantir::ExrModule kModule = {
    {zantir::kModuleMagic, zantir::kExrModuleInterface, sizeof(zantir::ExrModule), ZANTIR_VERSION},
    writeImage,
};

}  // namespace

// C linkage keeps the name unmangled, since the loader is given it as a string; default visibility
// exports it even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) const void* zantirExrModule() {
    return &kModule;
}
