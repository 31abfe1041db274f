// Fuzzes the token decoder. The first input byte chooses len (as a signed
// byte, so 0, negatives and lengths above 10 all come up); the rest is the
// text. The text lies in a buffer of exactly its own size, so reading past
// its NUL (cov_deserialize) or past its end (the checker's decoder) is caught
// by AddressSanitizer. Both must agree with the naive reference decoder, and
// the value must survive cov_serialize bit for bit.
#include "covlog.h"
#include "fuzz_check.h"
#include "reference_decoder.h"
#include "token_codec.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void check_image(const unsigned char got[10], const unsigned char want[10], const char *what) {
    FUZZ_CHECK(std::memcmp(got, want, 10) == 0,
               "%s: image %02X%02X%02X%02X%02X%02X%02X%02X%02X%02X, expected "
               "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X",
               what, got[0], got[1], got[2], got[3], got[4], got[5], got[6], got[7], got[8], got[9], want[0],
               want[1], want[2], want[3], want[4], want[5], want[6], want[7], want[8], want[9]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int len = static_cast<int8_t>(data[0]);
    const std::size_t n = size - 1;

    // cov_deserialize reads a C string: the text plus its NUL, nothing more.
    std::unique_ptr<char[]> text(new char[n + 1]);
    std::memcpy(text.get(), data + 1, n);
    text[n] = '\0';
    unsigned char want[10];
    covlog_fuzz::reference_decode(text.get(), n, len, want);

    const long double v = cov_deserialize(text.get(), len);
    unsigned char got[10];
    std::memcpy(got, &v, 10);
    check_image(got, want, "cov_deserialize");

    unsigned char out[12];
    std::memset(out, 0xA5, sizeof out);
    cov_serialize(out, 10, v);
    check_image(out, want, "cov_serialize after cov_deserialize");
    FUZZ_CHECK(out[10] == 0xA5 && out[11] == 0xA5, "cov_serialize wrote past 10 bytes");

    // The checker's decoder sees a token as a counted run of characters with
    // no terminator behind it.
    std::unique_ptr<char[]> run(new char[n ? n : 1]);
    std::memcpy(run.get(), data + 1, n);
    covlog::decode_image(run.get(), n, len, got);
    covlog_fuzz::reference_decode(run.get(), n, len, want);
    check_image(got, want, "decode_image");

    // The checker's fast path for 20 characters: it must accept exactly the
    // runs of 20 hexadecimal digits, and decode them as the reference does.
    if (n >= 20) {
        bool all_hex = true;
        for (std::size_t i = 0; i < 20; ++i) all_hex = all_hex && covlog_fuzz::hex_digit(data[1 + i]) >= 0;
        const bool accepted = covlog::decode_token20(run.get(), got);
        FUZZ_CHECK(accepted == all_hex, "decode_token20 %s a run that is %sall hexadecimal",
                   accepted ? "accepted" : "refused", all_hex ? "" : "not ");
        if (accepted) {
            covlog_fuzz::reference_decode(run.get(), 20, 10, want);
            check_image(got, want, "decode_token20");
        }
    }
    return 0;
}
