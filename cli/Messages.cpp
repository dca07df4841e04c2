#include "cli/Messages.h"

#include "ftp/KivFtp.h"

#include <exception>
#include <string>

namespace taviroftp {

namespace {

std::string Within(const FailureContext& context)
{
    if (context.timeOutSeconds <= 0)
        return " in time";
    return " within " + std::to_string(context.timeOutSeconds) + " s";
}

} // namespace

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string HostText(const std::string& host)
{
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::string DescribeFailure(const std::exception& failure, const FailureContext& context)
{
    const std::string host = HostText(context.host);
    const std::string hostAndPort = host + " port " + std::to_string(context.port);
    const std::string message = WithoutLineEnd(failure.what());
    const auto* raised = dynamic_cast<const kivftp::Exception*>(&failure);
    const kivftp::FailureKind kind = raised ? raised->Kind() : kivftp::FailureKind::Other;
    switch (kind) {
    case kivftp::FailureKind::HostNotFound:
        return "cannot resolve host " + host;
    case kivftp::FailureKind::ConnectRefused:
        return "connection refused by " + hostAndPort;
    case kivftp::FailureKind::ConnectFailed:
        if (context.stage == Stage::Connect)
            return "cannot connect to " + hostAndPort;
        break;
    case kivftp::FailureKind::ConnectTimedOut:
        return context.resolved ? "no connection to " + hostAndPort + Within(context)
                                : "cannot resolve host " + host + Within(context);
    case kivftp::FailureKind::TimedOut:
        // In a transfer the data connection's timer ends the silence.
        if (context.stage == Stage::Transfer)
            return "no data" + Within(context);
        return (context.stage == Stage::Connect ? host + ":" + std::to_string(context.port) + ": " : std::string())
             + "no reply" + Within(context);
    default:
        break;
    }
    if (context.stage == Stage::Connect)
        return host + ":" + std::to_string(context.port) + ": " + message;
    if (raised && raised->ReplyCode() != 0 && !context.remoteName.empty())
        return context.remoteName + ": " + message;
    return message;
}

std::string CheckText(const kivftp::TTransferCheck& check)
{
    switch (check.Kind) {
    case kivftp::TCheckKind::Hash:
        return "checked: " + check.Algorithm;
    case kivftp::TCheckKind::Size:
        return "checked: size only";
    case kivftp::TCheckKind::None:
        break;
    }
    return "checked: nothing";
}

} // namespace taviroftp
