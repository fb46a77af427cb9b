#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zantir::math {

// The compiler's 128-bit integer holds a limb product with its carry; __extension__ says that
// the type is meant, so that pedantic builds accept it.
__extension__ typedef unsigned __int128 Wide;

// A non-negative fixed-point number of L 64-bit limbs, least significant first: the top limb is
// the integer part and the other L-1 limbs are the fraction. Integer arithmetic only, so every
// machine computes the same bits; used where the double-double paths cannot decide a rounding.
template <int L>
struct Fixed {
    static constexpr int kFractionBits = 64 * (L - 1);
    std::array<std::uint64_t, L> limb{};

    static Fixed fromInteger(std::uint64_t n) {
        Fixed f;
        f.limb[L - 1] = n;
        return f;
    }

    // n / 2^shift for 0 <= shift < kFractionBits; the bits below the last limb are dropped.
    static Fixed fromScaled(std::uint64_t n, int shift) {
        Fixed f;
        int bit = kFractionBits - shift;  // position of n's lowest bit
        int word = bit / 64, offset = bit % 64;
        if (word >= 0 && word < L) f.limb[word] = n << offset;
        if (offset != 0 && word + 1 < L) f.limb[word + 1] = n >> (64 - offset);
        return f;
    }

    bool isZero() const {
        for (std::uint64_t w : limb)
            if (w != 0) return false;
        return true;
    }
};

template <int L>
int compare(const Fixed<L>& a, const Fixed<L>& b) {
    for (int j = L - 1; j >= 0; --j) {
        if (a.limb[j] != b.limb[j]) return a.limb[j] < b.limb[j] ? -1 : 1;
    }
    return 0;
}

template <int L>
Fixed<L> operator+(const Fixed<L>& a, const Fixed<L>& b) {
    Fixed<L> s;
    Wide carry = 0;
    for (int j = 0; j < L; ++j) {
        carry += static_cast<Wide>(a.limb[j]) + b.limb[j];
        s.limb[j] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
    return s;
}

// a - b for a >= b.
template <int L>
Fixed<L> operator-(const Fixed<L>& a, const Fixed<L>& b) {
    Fixed<L> d;
    std::uint64_t borrow = 0;
    for (int j = 0; j < L; ++j) {
        std::uint64_t x = a.limb[j], y = b.limb[j];
        std::uint64_t r = x - y - borrow;
        borrow = (x < y || (x == y && borrow)) ? 1 : 0;
        d.limb[j] = r;
    }
    return d;
}

template <int L>
Fixed<L> operator*(const Fixed<L>& a, std::uint64_t n) {
    Fixed<L> p;
    Wide carry = 0;
    for (int j = 0; j < L; ++j) {
        carry += static_cast<Wide>(a.limb[j]) * n;
        p.limb[j] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
    return p;
}

// a / n rounded down.
template <int L>
Fixed<L> operator/(const Fixed<L>& a, std::uint64_t n) {
    Fixed<L> q;
    Wide rest = 0;
    for (int j = L - 1; j >= 0; --j) {
        rest = (rest << 64) | a.limb[j];
        q.limb[j] = static_cast<std::uint64_t>(rest / n);
        rest %= n;
    }
    return q;
}

// a·b with the fraction cut to L-1 limbs (rounded down, an error below one unit of the last
// limb); the integer part must fit one limb.
template <int L>
Fixed<L> operator*(const Fixed<L>& a, const Fixed<L>& b) {
    std::array<std::uint64_t, 2 * L> full{};
    for (int i = 0; i < L; ++i) {
        Wide carry = 0;
        for (int j = 0; j < L; ++j) {
            carry += static_cast<Wide>(a.limb[i]) * b.limb[j] + full[i + j];
            full[i + j] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        full[i + L] = static_cast<std::uint64_t>(carry);
    }
    Fixed<L> p;
    for (int j = 0; j < L; ++j) p.limb[j] = full[j + L - 1];
    return p;
}

namespace detail {

template <int L>
bool bitAt(const Fixed<L>& a, int bit) {
    return bit >= 0 && ((a.limb[bit / 64] >> (bit % 64)) & 1u) != 0;
}

template <int L>
bool anyBelow(const Fixed<L>& a, int bit) {
    for (int j = 0; j < L && j * 64 < bit; ++j) {
        std::uint64_t w = a.limb[j];
        if ((j + 1) * 64 > bit) w &= (std::uint64_t{1} << (bit - j * 64)) - 1;
        if (w != 0) return true;
    }
    return false;
}

// 2^e for an exponent in the normal range, built from its bits.
inline double powerOfTwo(int e) {
    std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
    return std::bit_cast<double>(bits);
}

}  // namespace detail

// The double nearest to a (ties to even), for 2^-1000 < a < 2^1000; 0 for a = 0.
template <int L>
double roundToDouble(const Fixed<L>& a) {
    int top = -1;
    for (int j = L - 1; j >= 0; --j) {
        if (a.limb[j] != 0) {
            top = 64 * j + 63 - std::countl_zero(a.limb[j]);
            break;
        }
    }
    if (top < 0) return 0.0;
    std::uint64_t mantissa = 0;
    for (int k = 0; k < 53; ++k) mantissa = (mantissa << 1) | (detail::bitAt(a, top - k) ? 1 : 0);
    int lowest = top - 52;  // bit position of the mantissa's last bit
    bool roundBit = detail::bitAt(a, lowest - 1);
    bool sticky = lowest - 1 > 0 && detail::anyBelow(a, lowest - 1);
    if (roundBit && (sticky || (mantissa & 1u))) ++mantissa;
    // mantissa < 2^54 is exact in a double, and the power of two scales it exactly.
    int exponent = lowest - Fixed<L>::kFractionBits;
    // Two steps keep each factor normal for the whole range of results.
    return static_cast<double>(mantissa) * detail::powerOfTwo(exponent / 2) *
           detail::powerOfTwo(exponent - exponent / 2);
}

// The rounding of a value known to lie within `e` of `a`, or false when the interval holds a
// rounding boundary (a wider computation must then decide).
template <int L>
bool roundInterval(const Fixed<L>& a, const Fixed<L>& e, double& result) {
    if (compare(a, e) <= 0) return false;
    double low = roundToDouble(a - e);
    double high = roundToDouble(a + e);
    if (low != high) return false;
    result = low;
    return true;
}

// The same with the error in units of the last limb.
template <int L>
bool roundInterval(const Fixed<L>& a, std::uint64_t error, double& result) {
    return roundInterval(a, Fixed<L>::fromScaled(error, Fixed<L>::kFractionBits), result);
}

}  // namespace zantir::math
