// The eight writers against the literal baseline: from the same arguments,
// appended to the same old bytes, both must leave the same file.
#include "generated_inputs.h"
#include "literal_baseline.h"
#include "scratch_dir.h"

#include "covlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace differential {
namespace {

// Variable argument lists need their length at compile time: these are the
// lengths the cases draw from (3,300 tokens overflow a 64 KiB buffer).
constexpr std::array<std::size_t, 9> kArities = {0, 1, 2, 3, 5, 8, 13, 40, 3300};

using LogFn = void (*)(const char *, const char *, int32_t, ...);
using LogTwinFn = void (*)(const int32_t *, ...);
using SpecFn = void (*)(const char *, int32_t, long double, ...);
using SpecTwinFn = void (*)(const long double *, const int32_t *, ...);

// The index pack turns the array into separate arguments: with I = 0, 1, 2 the call is f(name,
// path, count, v[0], v[1], v[2]). An empty pack passes no values.
template <std::size_t... I>
void call_log(LogFn f, const char *name, const char *path, int32_t count, const long double *v, std::index_sequence<I...>) {
    f(name, path, count, v[I]...);
}
// Same expansion, but every argument is an address, the count included, and no name or path is
// passed.
template <std::size_t... I>
void call_log_twin(LogTwinFn f, const int32_t *count, const long double *v, std::index_sequence<I...>) {
    f(count, &v[I]...);
}
template <std::size_t... I>
void call_spec(SpecFn f, const char *path, int32_t count, long double delta, const long double *v, std::index_sequence<I...>) {
    f(path, count, delta, v[I]...);
}
// Takes delta before count, both by address; call_spec has them the other way round and by value.
template <std::size_t... I>
void call_spec_twin(SpecTwinFn f, const long double *delta, const int32_t *count, const long double *v,
                    std::index_sequence<I...>) {
    f(delta, count, &v[I]...);
}

// Calls `body` with the arity as a compile-time index sequence.
template <std::size_t K = 0, class Body>
void with_arity(std::size_t arity, Body &&body) {
    // Walks kArities until an entry equals the run-time arity; arity 5 stops at K = 4. The if
    // constexpr ends the recursion before kArities[K] would be read past its end. An arity missing
    // from the list never reaches body, so cases must take theirs from kArities.
    if constexpr (K < kArities.size()) {
        if (arity == kArities[K]) body(std::make_index_sequence<kArities[K]>{});
        else with_arity<K + 1>(arity, std::forward<Body>(body));
    }
}

// One input, given unchanged to both sides. From make_case, values holds arity + 1 elements, and
// count equals arity unless it is negative, when arity is 0.
struct Case {
    std::string old_bytes;  // file content before the call
    bool file_missing = false;
    std::string name;
    int32_t count = 0;
    std::size_t arity = 0;  // values in the variable argument list
    std::vector<long double> values;
    long double delta = 0;
};

Case make_case(Rng &rng) {
    Case c;
    // The percent signs would expose a name used as a format string. The seventh name ends in \x65
    // because a plain e would be read as one more digit of the \x9f escape.
    static const char *kNames[] = {"result", "", "x", "run 2", "%s%n%d", "#", "gr\xc3\xb6\xc3\x9f\x65", "ideal"};
    c.name = kNames[rng.below(8)];
    switch (rng.below(5)) {
    case 0: c.file_missing = true; break;
    case 1: break;
    case 2: c.old_bytes = "#result\n" + token_text(any_value(rng)) + " \n"; break;
    case 3: c.old_bytes = "no line feed at the end"; break;
    default:
        for (int i = 0; i < 40; ++i) c.old_bytes += char(rng.bits());
    }
    const int r = rng.below(20);
    if (r == 0) {
        c.count = -1 - rng.below(3);  // writes like 0
    } else {
        // r == 1, about one case in twenty, takes the last arity, 3,300; otherwise below(8) picks
        // an index from 0 to 7, so an arity from 0 to 40.
        c.arity = kArities[std::size_t(r == 1 ? kArities.size() - 1 : rng.below(int(kArities.size()) - 1))];
        c.count = int32_t(c.arity);
    }
    for (std::size_t i = 0; i < c.arity; ++i) c.values.push_back(rng.chance(0.7) ? any_encoding(rng) : any_value(rng));
    c.values.push_back(0);  // an array is never empty, so .data() is a real address
    c.delta = rng.chance(0.7) ? any_encoding(rng) : any_value(rng);
    return c;
}

// call runs the library's function when its flag is true and the baseline's when false. A null
// file means the writer takes its path as an argument.
struct Writer {
    const char *name;
    const char *file;  // fixed for the twins
    std::function<void(bool library, const Case &, const char *path)> call;
};

const Writer kWriters[] = {
    {"cov_log", nullptr,
     [](bool lib, const Case &c, const char *path) {
         with_arity(c.arity, [&](auto seq) { call_log(lib ? cov_log : lit_cov_log, c.name.c_str(), path, c.count, c.values.data(), seq); });
     }},
    {"cov_log_", "log.cov",
     [](bool lib, const Case &c, const char *) {
         with_arity(c.arity, [&](auto seq) { call_log_twin(lib ? cov_log_ : lit_cov_log_, &c.count, c.values.data(), seq); });
     }},
    {"cov_arr_log", nullptr,
     [](bool lib, const Case &c, const char *path) {
         (lib ? cov_arr_log : lit_cov_arr_log)(c.values.data(), c.count, c.name.c_str(), path);
     }},
    {"cov_arr_log_", "log.cov",
     [](bool lib, const Case &c, const char *) {
         const long double *array = c.values.data();
         (lib ? cov_arr_log_ : lit_cov_arr_log_)(&array, &c.count);
     }},
    {"cov_spec_log", nullptr,
     [](bool lib, const Case &c, const char *path) {
         with_arity(c.arity, [&](auto seq) { call_spec(lib ? cov_spec_log : lit_cov_spec_log, path, c.count, c.delta, c.values.data(), seq); });
     }},
    {"cov_spec_log_", "spec.cov",
     [](bool lib, const Case &c, const char *) {
         with_arity(c.arity, [&](auto seq) { call_spec_twin(lib ? cov_spec_log_ : lit_cov_spec_log_, &c.delta, &c.count, c.values.data(), seq); });
     }},
    {"cov_arr_spec_log", nullptr,
     [](bool lib, const Case &c, const char *path) {
         (lib ? cov_arr_spec_log : lit_cov_arr_spec_log)(path, c.count, c.values.data(), c.delta);
     }},
    {"cov_arr_spec_log_", "spec.cov",
     [](bool lib, const Case &c, const char *) {
         const long double *array = c.values.data();
         (lib ? cov_arr_spec_log_ : lit_cov_arr_spec_log_)(&c.delta, &c.count, &array);
     }},
};

// Resets the file before the call, so the second side starts from the old bytes and not from the
// first side's output. The paths are relative, so a ScratchDir must be alive.
std::string written_by(bool library, const Writer &w, const Case &c) {
    const std::string path = w.file ? w.file : "out file.cov";
    if (c.file_missing) std::remove(path.c_str());
    else write_file(path, c.old_bytes);
    w.call(library, c, path.c_str());
    return read_file(path);
}

TEST(WritersDifferential, SameBytesFromTheSameCalls) {
    ScratchDir dir;
    for (const Writer &w : kWriters) {
        // Seeding from the writer's name gives each writer its own sequence, so adding a table
        // entry leaves the others' cases as they were.
        Rng rng(std::hash<std::string>{}(w.name));
        for (int k = 0; k < 40; ++k) {
            const Case c = make_case(rng);
            SCOPED_TRACE(std::string(w.name) + ", case " + std::to_string(k) + ", count " + std::to_string(c.count) +
                         ", name \"" + c.name + "\"");
            const std::string lib = written_by(true, w, c);
            const std::string lit = written_by(false, w, c);
            ASSERT_EQ(lib, lit);
        }
    }
}

// A section of 3,300 tokens crosses the 64 KiB output buffer; header lines of
// every length modulo 21 move the crossing to every place within a token and
// its space.
TEST(WritersDifferential, SameBytesWhereTheBufferFills) {
    ScratchDir dir;
    Rng rng(5);
    // Entries 0 and 2 are cov_log and cov_arr_log, the two that pass c.name; reordering kWriters
    // would change which writers run here.
    for (const Writer &w : {kWriters[0], kWriters[2]}) {
        for (std::size_t length = 0; length < 21; ++length) {
            Case c;
            c.name = std::string(length, 'n');
            // 3,300 tokens of 20 digits and a space make 69,300 bytes, more than the buffer's
            // 65,536.
            c.arity = 3300;
            c.count = 3300;
            for (std::size_t i = 0; i <= c.arity; ++i) c.values.push_back(any_encoding(rng));
            SCOPED_TRACE(std::string(w.name) + " with a name of " + std::to_string(length) + " characters");
            ASSERT_EQ(written_by(true, w, c), written_by(false, w, c));
        }
    }
}

TEST(TokensDifferential, SameImagesAndValues) {
    Rng rng(11);
    for (int k = 0; k < 2000; ++k) {
        const long double v = k % 2 ? any_encoding(rng) : any_value(rng);
        // The eleventh byte lies outside the 10-byte image; comparing it too shows a write one
        // past the end.
        unsigned char a[11] = {}, b[11] = {};
        cov_serialize(a, 10, v);
        lit_cov_serialize(b, 10, v);
        ASSERT_EQ(std::string(reinterpret_cast<char *>(a), 11), std::string(reinterpret_cast<char *>(b), 11));
        // Well-formed tokens of either case, bare or still attached to the
        // rest of their line.
        static const char *kTails[] = {"", " ", "\n", " 0000000000000080FF3F\n", "XYZ"};
        // The moduli 2, 3 and 5 share no factor, so any 30 consecutive k combine both value
        // generators with either letter case and every tail.
        const std::string text = token_text(v, k % 3 == 0) + kTails[k % 5];
        const long double x = cov_deserialize(text.c_str(), 10), y = lit_cov_deserialize(text.c_str(), 10);
        // Bytes are compared because == would fail on identical NaNs and accept zeros of different
        // sign. Ten bytes hold the whole extended value; the rest of a long double is padding.
        ASSERT_EQ(std::memcmp(&x, &y, 10), 0) << text;
    }
}

}  // namespace
}  // namespace differential
