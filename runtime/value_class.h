// Classes of an x87 extended memory image, read from its bits so that the
// answer never depends on how a compiler or the x87 unit treats the encodings
// it does not support (pseudo-NaN, pseudo-infinity, unnormals).
#ifndef COVLOG_VALUE_CLASS_H
#define COVLOG_VALUE_CLASS_H

#include <cstdint>
#include <cstring>

namespace covlog {

enum class ValueClass {
    zero,
    subnormal,        // biased exponent 0, integer bit clear
    pseudo_denormal,  // biased exponent 0, integer bit set: read as a subnormal by the x87 unit
    normal,
    infinite,
    nan,
    unsupported,      // pseudo-NaN, pseudo-infinity or unnormal: an invalid operand, computed as a NaN
};

inline ValueClass classify(const unsigned char image[10]) {
    uint64_t significand;
    std::memcpy(&significand, image, 8);
    const unsigned exponent = (unsigned(image[9]) << 8 | image[8]) & 0x7FFFu;
    const bool integer_bit = significand >> 63;
    const uint64_t fraction = significand & ~(uint64_t(1) << 63);
    if (exponent == 0) {
        if (significand == 0) return ValueClass::zero;
        return integer_bit ? ValueClass::pseudo_denormal : ValueClass::subnormal;
    }
    if (!integer_bit) return ValueClass::unsupported;
    if (exponent == 0x7FFF) return fraction == 0 ? ValueClass::infinite : ValueClass::nan;
    return ValueClass::normal;
}

inline bool is_negative(const unsigned char image[10]) { return image[9] & 0x80; }

}  // namespace covlog

#endif
