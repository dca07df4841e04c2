#include "transfer/FileOutcome.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A component's failure keeps its kind and code; anything else is Other
// with its text; a reply's line end is dropped from the reason.
TEST(FileOutcome, AFailureKeepsItsKindCodeAndReason)
{
    const auto refused = transfer::FailedOutcome(
        "a/b.txt",
        std::make_exception_ptr(kivftp::Exception("550 No such file\r\n", kivftp::FailureKind::Refused, 550)));
    EXPECT_FALSE(refused.Done);
    EXPECT_EQ(refused.Name, "a/b.txt");
    EXPECT_EQ(refused.Kind, kivftp::FailureKind::Refused);
    EXPECT_EQ(refused.ReplyCode, 550);
    EXPECT_EQ(refused.Reason, "550 No such file");

    const auto other = transfer::FailedOutcome("c", std::make_exception_ptr(std::runtime_error("disk on fire")));
    EXPECT_EQ(other.Kind, kivftp::FailureKind::Other);
    EXPECT_EQ(other.ReplyCode, 0);
    EXPECT_EQ(other.Reason, "disk on fire");

    EXPECT_EQ(transfer::FailedOutcome("d", nullptr).Reason, "unknown failure");
}

} // namespace
