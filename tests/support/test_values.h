// Values, images and value lines for the tests, built independently of the
// library's own codec so that a fault in it cannot hide in both.
#ifndef COVLOG_TESTS_SUPPORT_TEST_VALUES_H
#define COVLOG_TESTS_SUPPORT_TEST_VALUES_H

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace covtest {

using Image = std::array<unsigned char, 10>;

// The extended value with this memory image (padding zero), and back.
long double from_image(const Image &image);
Image image_of(long double value);
// The image that a 20-digit token spells, as the tests write them by hand;
// throws on anything else, so that a mistyped token cannot pass as a value.
Image image_from_token(std::string_view token);

// The 20-character token of a value, "%02X" per image byte.
std::string token(long double value);
// Value lines: a space after every token, or only between tokens.
std::string terminated(std::initializer_list<long double> values);
std::string separated(std::initializer_list<long double> values);

}  // namespace covtest

#endif
