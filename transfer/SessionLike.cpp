/*
 * Makes a fresh, unconnected session that carries a model session's connection, login, proxy, TLS,
 * reporting and throughput settings, so that each extra login a pool, retry or segment opens
 * reaches the same server the same way.
 */
#include "transfer/SessionLike.h"

namespace transfer {

std::unique_ptr<kivftp::TKivFTP> SessionLike(const kivftp::TKivFTP& model)
{
    // Only the fields listed below are copied; events and connection state are not, so the caller
    // sets its own handlers and connects the session itself.
    auto session = std::make_unique<kivftp::TKivFTP>(nullptr);
    session->Host = model.Host;
    session->Port = model.Port;
    session->TimeOut = model.TimeOut;
    session->Passive = model.Passive;
    session->UserID = model.UserID;
    session->Password = model.Password;
    session->Proxy = model.Proxy;
    session->ProxyPort = model.ProxyPort;
    session->FirewallType = model.FirewallType;
    session->FWUserID = model.FWUserID;
    session->FWPassword = model.FWPassword;
    session->FWAuthenticate = model.FWAuthenticate;
    session->DataFromServerOnly = model.DataFromServerOnly;
    session->Security = model.Security;
    session->TrustedFingerprint = model.TrustedFingerprint;
    session->PinnedFingerprint = model.PinnedFingerprint;
    session->TrustFile = model.TrustFile;
    session->ResumeTlsSession = model.ResumeTlsSession;
    session->ReportLevel = model.ReportLevel;
    session->NameEncoding = model.NameEncoding;
    session->Checksums = model.Checksums;
    session->RateLimit = model.RateLimit;
    session->IdleNoopMs = model.IdleNoopMs;
    return session;
}

} // namespace transfer
