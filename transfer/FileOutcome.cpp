/*
 * Turns a captured exception into a failed FileOutcome. A component exception keeps its kind and
 * reply code; any other exception keeps only its text. Trailing line ends are trimmed from the
 * reason.
 */
#include "transfer/FileOutcome.h"

#include <utility>

namespace transfer {

FileOutcome FailedOutcome(std::string name, std::exception_ptr failure)
{
    FileOutcome outcome;
    outcome.Name = std::move(name);
    try {
        if (failure)
            std::rethrow_exception(failure);
        // Reached only when failure is null, since a non-null one always throws first.
        outcome.Reason = "unknown failure";
    } catch (const kivftp::Exception& e) {
        outcome.Kind = e.Kind();
        outcome.ReplyCode = e.ReplyCode();
        outcome.Reason = e.what();
    } catch (const std::exception& e) {
        outcome.Reason = e.what();
    } catch (...) {
        outcome.Reason = "unknown failure";
    }
    // A reply's line end is no part of a reason.
    while (!outcome.Reason.empty() && (outcome.Reason.back() == '\n' || outcome.Reason.back() == '\r'))
        outcome.Reason.pop_back();
    return outcome;
}

} // namespace transfer
