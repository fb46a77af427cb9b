#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zantir {

// A 64-bit hash fed in pieces; the value depends on the bytes alone, not on how they were cut.
// Eight bytes are taken per step, and every step is a bijection of the state, so two inputs of
// the same length that differ in one word never collide: good enough as a checksum, and as a
// fingerprint of parameters against accidental matches (it is no defence against forgery).
class Hash64 {
  public:
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        length += size;
        while (size > 0 && pendingBytes > 0) {
            takeByte(*bytes++);
            --size;
        }
        for (; size >= 8; size -= 8, bytes += 8) mix(loadLittle(bytes));
        while (size > 0) {
            takeByte(*bytes++);
            --size;
        }
    }
    void addU64(std::uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        add(b, sizeof b);
    }
    void addInt(long long v) { addU64(static_cast<std::uint64_t>(v)); }
    // Doubles and floats by their bits: a value that prints the same but is not is another value.
    void addDouble(double v) { addU64(std::bit_cast<std::uint64_t>(v)); }
    void addFloat(float v) { addU64(std::bit_cast<std::uint32_t>(v)); }
    // With its length, so that "ab" + "c" and "a" + "bc" differ.
    void addString(std::string_view s) {
        addU64(s.size());
        add(s.data(), s.size());
    }

    std::uint64_t value() const {
        std::uint64_t h = state;
        if (pendingBytes > 0) h = step(h, pending);
        h = step(h, length);
        // Final avalanche, so that close inputs give far apart values.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }

  private:
    static std::uint64_t loadLittle(const unsigned char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            std::uint64_t r = 0;
            for (int i = 0; i < 8; ++i) r |= static_cast<std::uint64_t>(p[i]) << (8 * i);
            v = r;
        }
        return v;
    }
    static std::uint64_t step(std::uint64_t h, std::uint64_t word) {
        return std::rotl((h ^ word) * 0x9e3779b97f4a7c15ULL, 27);
    }
    void mix(std::uint64_t word) { state = step(state, word); }
    void takeByte(unsigned char b) {
        pending |= static_cast<std::uint64_t>(b) << (8 * pendingBytes);
        if (++pendingBytes == 8) {
            mix(pending);
            pending = 0;
            pendingBytes = 0;
        }
    }

    std::uint64_t state = 0xcbf29ce484222325ULL;
    std::uint64_t pending = 0;
    unsigned pendingBytes = 0;
    std::uint64_t length = 0;
};

}  // namespace zantir
