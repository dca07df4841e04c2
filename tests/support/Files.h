#pragma once

// Local files for tests: a scratch directory of the test's own, whole-file
// reads and writes, a byte-for-byte comparison that stays readable for
// megabytes, and test data that no text-mode transfer leaves alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "taviro-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a scratch directory";
        else
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` inside the directory.
    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    std::string operator/(const std::string& name) const { return Path(name); }

private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes; "" when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Byte-for-byte equality, told by sizes and the first differing offset
// rather than by printing megabytes of binary data.
inline testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at offset " << at;
}

// `size` bytes that differ from block to block (a lost or repeated block
// shows), with CR LF, lone LF and CR, NUL and 0xFF throughout, so a
// text-mode conversion shows too. The pattern does not repeat with the
// 64 KiB block size.
inline std::string BinaryBytes(std::size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        switch (i % 7) {
        case 0:
            bytes[i] = '\r';
            break;
        case 1:
            bytes[i] = '\n';
            break;
        case 3:
            bytes[i] = '\0';
            break;
        case 5:
            bytes[i] = static_cast<char>(0xFF);
            break;
        default:
            bytes[i] = static_cast<char>(x >> 24);
        }
    }
    return bytes;
}

}
