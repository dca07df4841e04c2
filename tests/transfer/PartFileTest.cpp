// Which local file a download writes into: always the part file, except
// that a resumed one with no part file continues a partial target in place.

#include "transfer/PartFile.h"

#include "support/Files.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace {

TEST(PartFile, ADownloadWritesItsPartUnlessItContinuesTheTargetItself)
{
    using transfer::Resume;
    const struct {
        const char* name;
        bool partExists, targetExists;
        Resume resume;
        bool intoPart;
    } rows[] = {
        { "fresh, nothing there", false, false, Resume::Afresh, true },
        { "fresh over an old copy", false, true, Resume::Afresh, true },
        { "fresh over an old part", true, true, Resume::Afresh, true },
        { "resume a part", true, false, Resume::Continue, true },
        { "resume a part beside a target", true, true, Resume::Continue, true },
        { "resume a partial target", false, true, Resume::Continue, false },
        { "resume with nothing there", false, false, Resume::Continue, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        const std::string target = dir / "a b.bin";
        EXPECT_EQ(transfer::PartFileName(target), target + ".part");
        if (row.partExists)
            testsupport::WriteFile(target + ".part", "part");
        if (row.targetExists)
            testsupport::WriteFile(target, "target");
        EXPECT_EQ(transfer::DownloadFileFor(target, row.resume), row.intoPart ? target + ".part" : target);
    }
}

// A device or a pipe is written in place: a part file renamed over
// /dev/null would replace the device with a plain file.
TEST(PartFile, ADeviceOrPipeIsWrittenInPlace)
{
    testsupport::TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : { std::string("/dev/null"), fifo }) {
        SCOPED_TRACE(target);
        EXPECT_EQ(transfer::DownloadFileFor(target, transfer::Resume::Afresh), target);
    }
}

} // namespace
