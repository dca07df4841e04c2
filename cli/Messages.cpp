#include "cli/Messages.h"

#include "ftp/KivFtp.h"
#include "socket/Doziz.h"

#include <cstring>
#include <exception>
#include <string>

namespace taviroftp {

namespace {

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string Within(const FailureContext& context)
{
    if (context.timeOutSeconds <= 0)
        return " in time";
    return " within " + std::to_string(context.timeOutSeconds) + " s";
}

bool Is(const char* text, const char* known)
{
    return std::strcmp(text, known) == 0;
}

} // namespace

std::string HostText(const std::string& host)
{
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::string DescribeFailure(const std::exception& failure, const FailureContext& context)
{
    const char* text = failure.what();
    const std::string host = HostText(context.host);
    const std::string hostAndPort = host + " port " + std::to_string(context.port);
    // A name the resolver does not know leaves no address to connect to.
    if (Is(text, doziz::text::kLookupFailed) || Is(text, doziz::text::kNullRemoteAddress))
        return "cannot resolve host " + host;
    if (Is(text, doziz::text::kLookupTimedOut))
        return "cannot resolve host " + host + Within(context);
    if (Is(text, doziz::text::kConnectionFailed))
        return (context.refused ? "connection refused by " : "cannot connect to ") + hostAndPort;
    if (Is(text, doziz::text::kConnectionTimedOut))
        return "no connection to " + hostAndPort + Within(context);
    if (dynamic_cast<const doziz::ETimeOutError*>(&failure))
        return (context.stage == Stage::Connect ? host + ":" + std::to_string(context.port) + ": " : std::string())
             + "no reply" + Within(context);
    // The client never cancels a transfer itself: the data connection's
    // timer does, when the data stays silent longer than the time-out.
    if (dynamic_cast<const doziz::EAbortError*>(&failure) && context.stage == Stage::Transfer)
        return "no data" + Within(context);
    const std::string message = WithoutLineEnd(text);
    if (context.stage == Stage::Connect)
        return host + ":" + std::to_string(context.port) + ": " + message;
    if (dynamic_cast<const kivftp::FTPException*>(&failure) && !context.remoteName.empty())
        return context.remoteName + ": " + message;
    return message;
}

} // namespace taviroftp
