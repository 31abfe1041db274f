// Conversions between an extended value and its 10-byte memory image.
#include "covlog.h"
#include "token_codec.h"

#include <climits>

extern "C" void cov_serialize(unsigned char *dest, int32_t len, long double value) {
    if (len <= 0) return;
    if (len > covlog::kImageBytes) len = covlog::kImageBytes;  // there are only 10 image bytes
    unsigned char image[covlog::kImageBytes];
    covlog::image_of(value, image);
    for (int32_t i = 0; i < len; ++i) dest[i] = image[i];
}

extern "C" long double cov_deserialize(const char *text, int32_t len) {
    if (len <= 0 || text == nullptr) return 0.0L;
    unsigned char image[covlog::kImageBytes];
    // The decoder stops at the text's NUL, so it never reads past the string.
    covlog::decode_image(text, SIZE_MAX, len, image);
    return covlog::value_of(image);
}
