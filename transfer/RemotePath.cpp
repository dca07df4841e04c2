#include "transfer/RemotePath.h"

#include <exception>
#include <string>
#include <vector>

namespace transfer {

namespace {

bool IsRefusal(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const kivftp::Exception& e) {
        return e.Kind() == kivftp::FailureKind::Refused;
    } catch (...) {
        return false;
    }
}

} // namespace

// "550 Create directory operation failed." answers MKD for a directory that
// exists on some servers and for one that may not be made on others; only
// CWD tells them apart.
void MakeRemotePath(kivftp::TKivFTP& ftp, const std::vector<std::string>& segments)
{
    for (const std::string& segment : segments) {
        std::exception_ptr refused;
        try {
            ftp.MakeDirectory(segment);
        } catch (...) {
            refused = std::current_exception();
            if (!IsRefusal(refused))
                throw;
        }
        try {
            ftp.ChangeDir(segment);
        } catch (...) {
            if (refused && IsRefusal(std::current_exception()))
                std::rethrow_exception(refused);
            throw;
        }
    }
}

} // namespace transfer
