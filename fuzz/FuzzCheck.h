#pragma once

// What every fuzz target shares: the entry point libFuzzer calls, and a check
// that ends the run as a crash (which libFuzzer keeps as a finding) when a
// property of the code under test does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzzcheck {

// Aborts with `what` on standard error unless `holds`.
inline void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The input as the bytes of a text, NULs and all.
inline std::string AsText(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace fuzzcheck
