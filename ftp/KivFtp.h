#pragma once

// Unit KivFtp: the FTP client component TKivFTP, its exception FTPException
// and its listing parsers.
//
// TKivFTP is a TVazadezuv whose own socket is the FTP control connection.
// Every operation blocks until it ends while pumping messages, reports its
// outcome through OnSuccess / OnFailure / OnUnSupportedFunction with a
// TCmdType code, and raises FTPException for a refused reply. Listings and
// transfers run over a second TVazadezuv, the DataSocket, that exists only
// while they run.

#include "ftp/FTPDirectoryList.h"
#include "ftp/RemoteEntry.h"
#include "socket/Doziz.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivftp {

using doziz::Report;
using doziz::THandlerEvent;
using doziz::TThreadTimer;
using doziz::TVazadezuv;
using platform::TComponent;
using platform::TNotifyEvent;

// The root of every exception the component raises, with the kind of the
// failure as data (Kind(), ReplyCode()), so that a caller need include
// nothing below this unit to tell failures apart.
using platform::Exception;
using platform::FailureKind;
using platform::FailureKindName;
// Decimal digits as a number, for callers that parse what the component
// gives them (platform/SysUtils.h).
using platform::DecimalDigitRun;
using platform::ParseDecimal;

// A refused reply; the message is the reply's first line with its line end.
// Its kind is Refused with the reply's code, or Protocol when the text is no
// reply at all, unless the raiser names the kind.
class FTPException : public platform::Exception {
public:
    explicit FTPException(std::string reply);
    FTPException(std::string reply, FailureKind kind);
};

enum class TCmdType : std::uint8_t {
    ctChangeDir,
    ctMakeDir,
    ctDelete,
    ctRemoveDir,
    ctList,
    ctRename,
    ctUploadRestore,
    ctDownloadRestore,
    ctDownload,
    ctUpload,
    ctAppend,
    ctReinitialize,
    ctCommandExchange,
    ctNameList,
    ctDoCommand,
    ctCurrentDir,
};

enum class TFirewallType : std::uint8_t {
    FTUser,
    FtOpen,
    FtSite,
};

// How the session is protected.
enum class TFTPSecurity : std::uint8_t {
    secNone,                 // plain FTP: nothing is encrypted
    secExplicitTLS,          // AUTH TLS after the greeting; a refusal fails the connect
    secExplicitTLSIfOffered, // AUTH TLS when FEAT lists it, else plain FTP
    secImplicitTLS,          // TLS from the first byte; Port 21 (the default) becomes 990
};

// Whether a transfer (Download, DownloadRestore, Upload, UploadRestore) is
// checked against the server's word on the file once it has moved.
enum class TChecksumUse : std::uint8_t {
    Off,              // nothing is asked: the wire is as it always was
    HashWhereOffered, // FEAT once a session; the server's checksum where it offers one, nothing else
    WhereOffered,     // FEAT once a session; the server's checksum where it offers one, else its SIZE
    Required,         // as WhereOffered, but a server that offers no checksum fails the transfer
};

// Which check the last transfer had (LastCheck).
enum class TCheckKind : std::uint8_t {
    None, // nothing was compared
    Size, // the server's SIZE against the bytes of the file
    Hash, // the server's checksum against the one computed while the data moved
};
struct TTransferCheck {
    TCheckKind Kind = TCheckKind::None;
    std::string Algorithm; // with Hash: "SHA-256", "SHA-512", "SHA-1", "MD5" or "CRC32"
};

using TFailureEvent = std::function<void(bool& Handled, TCmdType Trans_Type)>;
using TSuccessEvent = std::function<void(TCmdType Trans_Type)>;
using TUnsupportedEvent = std::function<void(TCmdType Trans_Type)>;
using TKivListItem = std::function<void(const std::string& Listing)>;

// The data operations and how they differ (DataOperations.h, internal).
enum class DataOp : std::uint8_t;
struct DataOperation;
struct DataRequest;
struct DataOperationState;
struct HashPlan;
enum class Unsupported : std::uint8_t;
enum class Direction : std::uint8_t;
struct NameSession;
namespace reply {
struct Range;
}

// Vendor value meaning "server system not yet determined".
constexpr std::int32_t kVendorUnknown = 2411;

class TKivFTP : public TVazadezuv {
public:
    explicit TKivFTP(TComponent* owner);
    ~TKivFTP() override;

    // Session.
    void Connect() override;
    void Disconnect() override;
    void Abort() override;

    // Replies.
    std::string Transaction(const std::string& Command) override;
    void ReadContinuationLines(std::string Line);
    void ReadLateReply();

    // Single-reply commands.
    void DoCommand(const std::string& Command);
    void ChangeDir(const std::string& Directory);
    void MakeDirectory(const std::string& Directory);
    void Delete(const std::string& FileName);
    void RemoveDir(const std::string& Directory);
    void Reinitialize();
    void Rename(const std::string& FromName, const std::string& ToName);

    // Listings.
    void List();
    void Nlist();
    // The entries of Directory ("" for the current one), each with its type,
    // size, time and permissions where the server gives them. MLSD where
    // FEAT lists MLST (asking for the facts needed with OPTS MLST where they
    // are not on yet), else LIST, and LIST too when the server refuses MLSD
    // as unknown (500, 502), which the session then remembers. Lines that
    // name nothing ("total 8", ".", "..") give no entry; a line no parser
    // takes gives an entry of type Unknown with its text. Every failure
    // raises, as List's do, with its kind; none is offered to OnFailure and
    // OnListItem is not raised: the entries hold the lines.
    std::vector<RemoteEntry> ListEntries(const std::string& Directory = {});
    // The entry of one path, by MLST where FEAT lists it (its name is the
    // path as the server gives it back). Else by SIZE and MDTM: a size makes
    // it a file; without one, a CWD into it and back (to PWD's directory)
    // tells a directory; a path that none of them takes raises the
    // refusal. Raw is the facts line, "" without MLST.
    RemoteEntry EntryOf(const std::string& Path);

    // Downloads and uploads.
    void Download(const std::string& RemoteFile, const std::string& LocalFile);
    void DownloadRestore(const std::string& RemoteFile, const std::string& LocalFile);
    void Upload(const std::string& LocalFile, const std::string& RemoteFile);
    void UploadRestore(const std::string& LocalFile, const std::string& RemoteFile, std::int64_t StartPos);
    void UploadAppend(const std::string& LocalFile, const std::string& RemoteFile);
    void UploadUnique(const std::string& LocalFile);

    // Progress of the running transfer: the DataSocket's counters, 0 when
    // no transfer runs.
    std::int64_t BytesRecvd() const;
    std::int64_t BytesSent() const;

    // Published properties.
    std::string UserID;
    std::string Password;
    bool Passive = false;
    std::int32_t Vendor = kVendorUnknown;
    bool ParseList = false;
    TFirewallType FirewallType = TFirewallType::FTUser;
    std::string FWUserID;
    std::string FWPassword;
    bool FWAuthenticate = false;
    // In active mode, take a data connection only from the control
    // connection's peer; any other is closed and the wait goes on. Off, any
    // connection is taken, as a proxy that connects from elsewhere needs.
    bool DataFromServerOnly = true;
    // TLS (TKivFTPSecurity.cpp). With any Security but secNone, the server's
    // certificate must verify against the system's trust store (and
    // TrustFile) and name the host connected to, or be the one whose SHA-256
    // fingerprint is TrustedFingerprint, trusted besides. With
    // PinnedFingerprint set, the certificate whose fingerprint it is is the
    // only one taken, on the control connection and on every data
    // connection, whatever its issuer, dates or name; any other is refused,
    // also one that would verify. The fingerprint shows as a status text at
    // report level 1. The password goes out only once the handshake has
    // succeeded. After the login, data connections are protected (PBSZ 0,
    // PROT P): each runs TLS, resumes the control connection's session unless
    // ResumeTlsSession is off, and ends with a close-notify.
    TFTPSecurity Security = TFTPSecurity::secNone;
    std::string TrustedFingerprint; // SHA-256 in hex, colons optional
    std::string PinnedFingerprint;  // SHA-256 in hex, colons optional
    std::string TrustFile;          // PEM certificates trusted besides the system's
    bool ResumeTlsSession = true;
    // Checks of a transfer's data (TKivFTPChecksum.cpp). With WhereOffered
    // or Required, a transfer asks FEAT (once a session) before it starts and
    // picks the best checksum offered: HASH with SHA-256, SHA-512, SHA-1, MD5
    // or CRC32 (chosen with OPTS HASH when it is not the server's current
    // one), else XSHA256, XSHA512, XSHA1, XMD5 or XCRC. The checksum is
    // computed while the data moves (a resumed transfer's local part first,
    // so the whole file is compared) and compared with the server's after
    // its final reply. A server without one is asked SIZE instead. A
    // checksum or size that differs fails the transfer with
    // FailureKind::Verification; so does, with Required, a server that
    // offers no checksum (before anything moves) or refuses to give it.
    // UploadAppend and UploadUnique are not checked.
    TChecksumUse Checksums = TChecksumUse::Off;
    // While the session is idle between commands, a NOOP every IdleNoopMs
    // milliseconds keeps it known to a server or a firewall that ends quiet
    // sessions; 0, the default, sends none. Never while a command, a
    // listing or a transfer runs or a reply is owed. Read when Connect
    // succeeds. A NOOP that fails leaves the component as any failed
    // command does (disconnected when the connection is gone), and raises
    // nothing.
    std::int32_t IdleNoopMs = 0;

    // The SHA-256 fingerprint of the server's certificate ("AB:CD:..."),
    // empty while the control connection runs no TLS.
    std::string CertificateFingerprint() const;

    // What a caller may ask after an operation, without reading status texts.
    //
    // The fingerprint of the certificate the control connection's last TLS
    // handshake was shown, also when it was refused (so that a user can
    // check it and trust it on purpose); empty before any handshake.
    const std::string& PeerCertificateFingerprint() const { return m_peerFingerprint; }
    // The size the last download's 150 reply announced ("(1234 bytes)"),
    // kept until the next download; -1 when it announced none.
    std::int64_t AnnouncedSize() const { return m_lastAnnouncedSize; }
    // Whether the last listing or transfer failed because the server did
    // not resume where it was asked: a download received more than the rest
    // of the file (REST ignored), a resume could not be checked for want of
    // a size, or a resumed upload left a remote file of another size.
    // Another attempt on the same server would meet the same.
    bool ResumeRejected() const { return m_resumeRejected; }
    // The whole text of the last reply to a command, all its lines with
    // their line ends.
    const std::string& LastReplyText() const { return m_lastReplyText; }
    // Which check the last transfer had, and with which checksum; None
    // until a transfer with Checksums on has passed its check.
    const TTransferCheck& LastCheck() const { return m_lastCheck; }
    // The features the server listed in its answer to FEAT, one a line,
    // without the leading blank ("AUTH TLS", "MDTM", "UTF8"); empty when
    // FEAT was not asked in this session or was refused.
    const std::vector<std::string>& Features() const { return m_features; }
    // Asks FEAT once per session, when it was not asked yet (features read
    // before a TLS handshake are asked again after it), and returns
    // Features(). A refused FEAT lists nothing and is no failure; a lost
    // connection raises as any command's does. Connect asks only for TLS
    // where offered, and List, Nlist and the transfers of plain names never
    // ask: what needs a feature (a name's encoding, entries, times, hashes)
    // asks for them first.
    const std::vector<std::string>& NegotiateFeatures();
    // Whether the features asked list `feature` as the first word of a line,
    // in any case: Offers("MLST") for "MLST type*;size*;". False before the
    // features were asked.
    bool Offers(const std::string& feature) const;
    // The whole feature line whose first word is `feature` ("HASH
    // SHA-256*;SHA-1"), null when none lists it.
    const std::string* FeatureArguments(const std::string& feature) const;
    // The size of a remote file by SIZE; -1 when the server gives none (no
    // such file, no SIZE command, a size that does not fit 64 bits). A lost
    // connection raises as any command's does.
    std::int64_t FileSize(const std::string& RemoteFile);
    // The current remote directory by PWD; "" when the reply names none. A
    // refusal raises as any command's does.
    std::string CurrentDirectory();
    // The modification time of a remote file by MDTM, in UTC; not Known()
    // when the server gives none (no such file, no MDTM, a reply in another
    // form). A lost connection raises as any command's does.
    EntryTime ModificationTime(const std::string& RemoteFile);
    // Sets the modification time of a remote file to `Seconds` (UTC, since
    // 1970) by MFMT, where the server offers it (asking FEAT first when it
    // was not asked). Returns whether it was set: false when MFMT is not
    // offered or the server refused it (its reply is LastReplyText()), which
    // is no failure. A lost connection raises as any command's does.
    bool SetModificationTime(const std::string& RemoteFile, std::int64_t Seconds);

    // Names between the caller and the wire. Every name the component puts
    // into a command goes through NameOnWire (text to the server's bytes),
    // every name or line it hands out through NameAsText (the server's
    // bytes to text), so that the session's name encoding is applied in one
    // place.
    std::string NameOnWire(const std::string& name);
    std::string NameAsText(const std::string& bytes);
    // The encoding of the server's names (TKivFTPNames.cpp): "" decides by
    // itself (UTF-8 when FEAT lists UTF8 or the names are UTF-8; GB18030 once
    // a name or reply is GB18030 and not UTF-8, reported once at the detailed
    // level), or any charset iconv knows by name ("UTF-8", "GB18030",
    // "BIG5"). A name iconv does not know fails the first operation that
    // converts a name. Plain ASCII names pass unchanged and ask nothing; a
    // name listed by the server is sent back as the bytes it listed.
    std::string NameEncoding;
    // The encoding this session reads and sends names in: the charset
    // NameEncoding names, "UTF-8" or "GB18030", or "" while an automatic
    // session has not decided.
    std::string NameEncodingInUse() const;
    // Whether the server took OPTS UTF8 ON in this session.
    bool Utf8Negotiated() const;

    // Events (OnConnect hides the TCP-level event of the base). Beside each,
    // what its handler's exception does; Propagate: the exception ends the
    // operation and reaches its caller, where a data operation may offer it
    // to OnFailure once more.
    TNotifyEvent OnConnect;                  // Propagate: ends the connect
    TNotifyEvent OnTransactionStart;         // Propagate
    TNotifyEvent OnTransactionStop;          // Propagate
    THandlerEvent OnAuthenticationNeeded;    // Propagate: ends the connect
    THandlerEvent OnAuthenticationFailed;    // never raised by the component
    TFailureEvent OnFailure;                 // Propagate: replaces the failure it reports
    TSuccessEvent OnSuccess;                 // Propagate
    TKivListItem OnListItem;                 // Propagate: ends the listing
    TUnsupportedEvent OnUnSupportedFunction; // Propagate: replaces the failure it reports
    TNotifyEvent OnTlsNotOffered;            // Propagate: ends the connect; raised when Security
                                             // asks for TLS only where offered and FEAT lists
                                             // none, before the login goes out

    // The listing parser of the last List with ParseList on; may be null.
    TFTPDirectoryList* DirectoryList() const { return m_directoryList.get(); }
    // The data connection of the running listing or transfer; may be null.
    TVazadezuv* DataSocket() const;

protected:
    // Reads and drops whatever waits on the control connection.
    void DiscardStaleInput();
    // The failure report for code `code` and reply text `reply`:
    // OnUnSupportedFunction (when `unsupported` says Test and ReplyNumber is 500 to
    // 502), then OnFailure; raises FTPException(reply) unless a handler set
    // Handled. Returns true when the failure was handled.
    bool ReportFailure(TCmdType code, const std::string& reply, Unsupported unsupported);
    // ReadLn gives an empty line only when the server has closed the
    // connection. For an empty `reply` this closes our end as well (the
    // component is then disconnected with a fresh socket) and raises
    // ESockError(text::kConnectionClosed); any other reply passes.
    void RequireReply(const std::string& reply);
    // After `command`'s reply: when ReplyNumber is of another class than the
    // command's one right answer (reply::OutOfStep), the replies no longer
    // answer the commands sent, so the control connection is closed and true
    // returned; the caller reports the reply as a failure.
    bool CloseIfOutOfStep(const std::string& command);

    // The state of the running listing or transfer (DataOperations.h),
    // which owns all that one operation knows; null when none runs.
    DataOperationState* m_operation = nullptr;
    std::unique_ptr<TFTPDirectoryList> m_directoryList;
    // The transfer command's final reply is still owed. Set while an
    // operation runs, it outlives a failed one whose late reply did not come
    // in time, so that QUIT skips that reply; a new session clears it.
    bool m_finalReplyPending = false;
    // What the last transfer leaves for the queries: the size its 150 reply
    // announced, -1 when none.
    std::int64_t m_lastAnnouncedSize = -1;
    // What the last operation leaves for ResumeRejected().
    bool m_resumeRejected = false;
    platform::TCriticalSection m_lock;

private:
    // Steps of Connect after the TCP connection is up.
    void Login();
    void ReadGreeting();
    std::string ReadNextReply();
    enum class LoginStep : std::uint8_t { User, Password };
    void LoginTransaction(const std::string& command, LoginStep step);
    void CheckLoginReply(const std::string& reply, reply::Range refused);
    void ProxyDialogue();
    [[noreturn]] void FailLogin(const std::string& reply);
    void SetTransferTypeImage();
    std::string QuitTransaction();

    // TLS steps (TKivFTPSecurity.cpp).
    // With `resumeControlSession`, the handshake offers the control
    // connection's TLS session.
    doziz::TlsClientOptions TlsOptions(bool resumeControlSession) const;
    void NegotiateExplicitTls();
    bool ServerOffersTls();
    std::string ReadFeatures();
    void SecureControlConnection();
    void ProtectDataConnections();
    void SecureDataConnection();

    // Set by ReadContinuationLines when the server closed the connection in
    // the middle of a multi-line reply.
    bool m_replyCutShort = false;
    std::string m_lastReplyText;
    std::string m_peerFingerprint;
    std::vector<std::string> m_features;
    bool m_featuresAsked = false;
    // The server refused MLSD as unknown in this session: listings use LIST.
    bool m_machineListRefused = false;
    // Where the next Entries operation puts its lines; it takes the pointer
    // when it starts.
    std::vector<std::string>* m_entryLines = nullptr;

    // Entries (TKivFTPEntries.cpp).
    void ChooseMlstFacts();
    void RunEntriesListing(const std::string& command, std::vector<std::string>& lines);
    void NoteMachineListRefusal(const std::string& command);

    // Names (TKivFTPNames.cpp): the session's encoding and the bytes of the
    // names the server has shown; made on first use, dropped by Connect.
    std::shared_ptr<NameSession> m_names;
    NameSession& Names();
    void NegotiateNames();
    std::string FindListedName(const std::string& text);
    std::string TextOf(const std::string& bytes);
    void RememberListedName(const std::string& rawLine);
    void DoNameCommand(const std::string& verb, const std::string& name);
    void DoCommandShown(const std::string& Command, const std::string& shown);

    // The frame every listing and transfer runs through
    // (TKivFTPDataFrame.cpp); DataOperations.h says how the eight differ.
    void RunDataOperation(DataOp which, const DataRequest& request);
    void RunFramedOperation(const DataOperation& op, const DataRequest& request);
    bool RunDataStages(const DataOperation& op, const DataRequest& request);
    void RefuseSecondTransfer(const DataOperation& op) const;
    void PrepareDataOperation(const DataOperation& op, const DataRequest& request);
    bool OpenDataChannel(const DataOperation& op);
    bool SetUpPassive(const DataOperation& op);
    bool AnnouncePort(const DataOperation& op);
    // Whether data connections are set up with EPSV and EPRT: the control
    // connection is IPv6, which PASV and PORT cannot describe.
    bool UsesExtendedDataCommands() const;
    bool SendTransferCommand(const DataOperation& op, const DataRequest& request, std::string& reply);
    bool RefusedByReply(const DataOperation& op, const std::string& reply);
    bool FailsTest(reply::Range range, TCmdType code, const std::string& reply, Unsupported unsupported);
    bool FailsOutOfStep(const DataOperation& op, const std::string& command, const std::string& reply);
    bool AcceptDataConnection(const DataOperation& op);
    void TakeRefusal(const DataOperation& op);
    std::string ReadOwedReply();
    bool RefusalWaiting();
    std::string RunDataPhase(const DataOperation& op, const DataRequest& request, const std::string& lastLine);
    bool DataPhaseAllowed() const;
    void RaiseIfDataConnectionReset();
    void CloseDataConnection(Direction direction);
    bool ReadFinalReply(const DataOperation& op, const std::string& lastLine);
    void CheckStoredResult(const DataOperation& op, const DataRequest& request);
    // The remote file's size by SIZE; -1 when the server gives none.
    std::int64_t RemoteSize(const std::string& remoteFile);
    void DropPendingFinalReply();
    void CloseAfterDataTimeOut();
    std::exception_ptr WithServersReason(std::exception_ptr failure) const;
    static std::exception_ptr AsTransferFailure(std::exception_ptr failure);
    void SendAbortIfCanceled();
    bool WaitForControlData(std::int64_t boundMs);
    friend class DataSocketScope;
    friend class OperationScope;

    // Listings (TKivFTPList.cpp).
    enum class Listing : std::uint8_t { Long, Names, Entries };
    void PrepareListParser();
    std::string ReceiveListing(std::string lastLine, Listing listing);
    enum class LineEnd : std::uint8_t { Present, Missing };
    std::string TakeListingLine(const std::string& raw, Listing listing, LineEnd end);

    // Downloads (TKivFTPDownload.cpp).
    bool SendRetrieveCommand(const DataOperation& op, const DataRequest& request, std::string& reply);
    void ReceiveFile(const DataOperation& op, const DataRequest& request);
    void ReceiveInto(const DataOperation& op, const DataRequest& request);
    void EndDataPhaseOnRefusal();
    void CheckResumedDownload(const DataRequest& request);
    [[noreturn]] void RestoreLocalPart(const DataRequest& request, const std::string& reason);

    // Uploads (TKivFTPUpload.cpp).
    bool SendStoreCommand(const DataOperation& op, const DataRequest& request, std::string& reply);
    void SendLocalFile(const DataOperation& op, const DataRequest& request);
    void CheckResumedUpload(const DataRequest& request);

    // Checks of the data (TKivFTPChecksum.cpp).
    void PrepareChecksum(const DataOperation& op);
    void SelectHash(HashPlan& plan);
    void AddLocalPart(const std::string& localFile, std::int64_t bytes);
    void CountReceived();
    void VerifyTransferred(const DataRequest& request);
    bool CompareHash(const DataRequest& request, std::int64_t total);
    bool CompareSize(const DataRequest& request, std::int64_t total);
    TTransferCheck m_lastCheck;

    // The idle NOOP (TKivFTPIdle.cpp).
    void StartIdleNoop();
    void IdleNoop();
    std::unique_ptr<TThreadTimer> m_idleTimer;
    bool m_idleNoopRunning = false;
    std::string m_hashSelected; // the algorithm OPTS HASH chose in this session
};

// The unit's failure texts, in one place.
namespace text {
// The ESockError when the server closes the control connection instead of
// answering.
inline constexpr const char* kConnectionClosed = "Connection closed by the server";
// The ESockError when the data connection is reset in the middle of a transfer.
inline constexpr const char* kDataConnectionReset = "Data connection reset: the transfer is incomplete";
// The EAbortError when Cancel stops a listing or transfer before its data
// has moved.
inline constexpr const char* kTransferCanceled = "Transfer Canceled";
// Raised when a listing or transfer is started while one runs.
inline constexpr const char* kTransferBusy = "A data transfer is already in progress!";
inline constexpr const char* kListBusy = "A list command is already being processed!";
} // namespace text

inline constexpr const char* kConnectionClosedText = text::kConnectionClosed;

// Whether `line` begins with a reply code: three digits from 100 to 599 and
// then a blank, a "-" or the line's end. "226 Done" and "230-Hi" do;
// "70000 ok", "22 ok" and "abc" do not.
bool IsReplyCode(const std::string& line);

// Whether `line` continues the multi-line reply that `firstLine` began:
// the first line is "ddd-", and `line` is not the line "ddd ..." that ends it.
// Called with the first line itself, whether that begins a multi-line reply.
bool ContinuesReply(const std::string& line, const std::string& firstLine);

// The loose test some servers' lines were once read by: `line` begins with a
// blank or has "-" as its fourth character; an empty line never does. The
// component no longer reads replies by it (ContinuesReply does); it stays
// for programs that call it.
bool IsContinuationLine(const std::string& line);

// The expected size of a transfer from a reply text: the run of digits
// nearest before the first "BYTE" (any case); 0 when there is none.
std::int64_t ParseByteCount(const std::string& reply);

// The operation code of a command text sent through DoCommand.
TCmdType CommandCode(const std::string& command);

// The one right reply to `command`, by its first word in any case: 257 to
// MKD; 250 to CWD, DELE, RMD and RNTO; 350 to RNFR and REST; 227 to PASV,
// 229 to EPSV; 213 to SIZE, MDTM and MFMT; 200 to TYPE, PORT, EPRT, PBSZ and PROT;
// 234 to AUTH. 0 for a command with no single right answer (USER, LIST,
// RETR, NOOP, ...).
std::int16_t ExpectedReply(const std::string& command);

// The Vendor value for a SYST reply text.
std::int32_t VendorFromSystReply(const std::string& reply);

// Whether a line of a FEAT reply offers TLS: " AUTH TLS", " AUTH SSL;TLS",
// " auth tls-c tls" do; " AUTH SSL", " AUTH TLS-C", " PBSZ" do not.
bool FeatureOffersTls(const std::string& line);

// The directory a "257" reply names between double quotes, a doubled quote
// standing for one: "257 \"/home/a \"\"b\"\"\" is current" -> "/home/a \"b\"";
// "" when the reply holds no quoted name.
std::string QuotedDirectory(const std::string& reply);

// The time a reply to MDTM gives: "213 YYYYMMDDHHMMSS", optionally with a
// fraction of a second (dropped), in UTC; not Known() for a refusal or a
// reply in any other form, or a date that is no date.
EntryTime ParseModificationTime(const std::string& reply);

// A time (UTC seconds since 1970) as MFMT and MDTM write it,
// "YYYYMMDDHHMMSS"; "" for a time outside the years 1 to 9999.
std::string ModificationTimeText(std::int64_t seconds);

// A SHA-256 fingerprint as the component compares it ("AB:CD:..."), from hex
// with or without colons, in either case; "" when `text` is no fingerprint
// of any length.
std::string NormalizeFingerprint(const std::string& text);

// The data port named by a PASV reply: low + high * 256 from the fifth and
// sixth comma-separated fields. Raises EConvertError when they hold no
// numbers or name no TCP port (1 to 65535).
std::int32_t ParsePassivePort(const std::string& reply);

// The data port named by an EPSV reply, "(<d><d><d><port><d>)" with any
// printable delimiter <d>. Raises EConvertError when the reply holds no such
// field or the port is not a TCP port (1 to 65535).
std::int32_t ParseExtendedPassivePort(const std::string& reply);

} // namespace kivftp
