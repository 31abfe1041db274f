// Fuzzes `covrun decode`: any bytes as a result log or specification file.
// The report must come out whole, messages must appear exactly when the
// status says the file is malformed, and the rendering of any image that
// the x87 unit can compute with must read back as the same value.
#include "values/decode.h"
#include "fuzz_check.h"
#include "values/value_format.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

namespace {

void check_rendering(const covrun::Image &image) {
    const covrun::Rendering r = covrun::render(image);
    FUZZ_CHECK(!r.decimal.empty() && (r.decimal[0] == '+' || r.decimal[0] == '-'), "rendering '%s'",
               r.decimal.c_str());
    FUZZ_CHECK(!r.class_name.empty(), "no class for %s", covrun::token_of(image).c_str());
    const bool negative = image[9] & 0x80;
    FUZZ_CHECK(negative == (r.decimal[0] == '-'), "sign of %s rendered as '%s'", covrun::token_of(image).c_str(),
               r.decimal.c_str());
    for (int digits = 1; digits <= 21; digits += 10) FUZZ_CHECK(!covrun::short_decimal(image, digits).empty(), "empty");
    if (covrun::computes_as_nan(image) || !covrun::is_finite(image)) return;
    // 21 significant digits identify every extended value.
    const long double back = std::strtold(r.decimal.c_str(), nullptr);
    const long double value = covrun::value_of(image);
    FUZZ_CHECK(back == value && std::signbit(back) == std::signbit(value), "%s rendered as %s reads back wrong",
               covrun::token_of(image).c_str(), r.decimal.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 10) {
        covrun::Image image;
        std::memcpy(image.data(), data, 10);
        check_rendering(image);
    }
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::ostringstream out, err;
    const int status = covrun::decode_cov(bytes, "fuzz.cov", out, err);
    FUZZ_CHECK(status == covrun::decode_clean || status == covrun::decode_malformed, "status %d", status);
    FUZZ_CHECK((status == covrun::decode_malformed) == !err.str().empty(), "status %d with messages '%s'", status,
               err.str().c_str());
    const std::string report = out.str();
    FUZZ_CHECK(report.rfind("fuzz.cov:\n", 0) == 0 && report.back() == '\n', "report '%s'", report.c_str());
    return 0;
}
