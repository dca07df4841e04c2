#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"
#include "ftp/NameEncoding.h"
#include "ftp/NameSession.h"
#include "ftp/ReplyCodes.h"

#include <string>
#include <utility>

namespace kivftp {

namespace {

// The status text of the switch an automatic session makes.
constexpr const char* kSwitchedToGb18030 = "Names are not UTF-8: read and sent as GB18030";

bool Automatic(const std::string& encoding)
{
    return encoding.empty();
}

void RequireKnownCharset(const std::string& encoding)
{
    if (!Automatic(encoding) && !KnownCharset(encoding))
        throw platform::Exception("Unknown name encoding: " + encoding, FailureKind::Other);
}

// The events a look-up of a typed name must not raise: it is no listing
// the caller asked for. They come back however the look-up ends.
class QuietEvents {
public:
    explicit QuietEvents(TKivFTP& ftp)
        : m_ftp(ftp)
        , m_listItem(std::exchange(ftp.OnListItem, nullptr))
        , m_success(std::exchange(ftp.OnSuccess, nullptr))
        , m_failure(std::exchange(ftp.OnFailure, nullptr))
        , m_unsupported(std::exchange(ftp.OnUnSupportedFunction, nullptr))
        , m_start(std::exchange(ftp.OnTransactionStart, nullptr))
        , m_stop(std::exchange(ftp.OnTransactionStop, nullptr))
    {
    }
    ~QuietEvents()
    {
        m_ftp.OnListItem = std::move(m_listItem);
        m_ftp.OnSuccess = std::move(m_success);
        m_ftp.OnFailure = std::move(m_failure);
        m_ftp.OnUnSupportedFunction = std::move(m_unsupported);
        m_ftp.OnTransactionStart = std::move(m_start);
        m_ftp.OnTransactionStop = std::move(m_stop);
    }
    QuietEvents(const QuietEvents&) = delete;
    QuietEvents& operator=(const QuietEvents&) = delete;

private:
    TKivFTP& m_ftp;
    TKivListItem m_listItem;
    TSuccessEvent m_success;
    TFailureEvent m_failure;
    TUnsupportedEvent m_unsupported;
    TNotifyEvent m_start;
    TNotifyEvent m_stop;
};

} // namespace

NameSession& TKivFTP::Names()
{
    if (!m_names)
        m_names = std::make_shared<NameSession>();
    return *m_names;
}

std::string TKivFTP::NameEncodingInUse() const
{
    if (!Automatic(NameEncoding))
        return NameEncoding;
    if (!m_names)
        return {};
    switch (m_names->decided) {
    case NameCharset::Utf8:
        return kUtf8;
    case NameCharset::Gb18030:
        return kGb18030;
    case NameCharset::Undecided:
        break;
    }
    return {};
}

bool TKivFTP::Utf8Negotiated() const
{
    return m_names && m_names->utf8Switched;
}

// Before the first name that is not plain ASCII: FEAT, and when it lists
// UTF8, "OPTS UTF8 ON", which some servers need before they read or send
// names in UTF-8. A refusal of either is no failure; a lost connection is.
void TKivFTP::NegotiateNames()
{
    NameSession& names = Names();
    if (names.negotiated)
        return;
    const bool wantsUtf8 = Automatic(NameEncoding) || IsUtf8Charset(NameEncoding);
    if (!wantsUtf8) {
        names.negotiated = true;
        return;
    }
    NegotiateFeatures();
    names.negotiated = true;
    if (!Offers("UTF8"))
        return;
    CheckConnection();
    DiscardStaleInput();
    StatusMessage(Report::Protocol, "OPTS UTF8 ON");
    const std::string reply = Transaction("OPTS UTF8 ON");
    RequireReply(reply);
    names.utf8Switched = reply::kCompletion.Holds(ReplyNumber);
    // A server that lists UTF8 speaks it whether or not it needed the OPTS;
    // a GB18030 name seen already says otherwise.
    if (names.decided == NameCharset::Undecided)
        names.decided = NameCharset::Utf8;
}

std::string TKivFTP::NameOnWire(const std::string& name)
{
    if (IsAscii(name))
        return name;
    RequireKnownCharset(NameEncoding);
    NameSession& names = Names();
    NegotiateNames();
    // A name the server listed goes back as the bytes it listed, whatever
    // the session's encoding would make of its text.
    if (names.ambiguous.count(name) != 0)
        throw platform::Exception("The name " + name + " stands for more than one name on the server",
                                  FailureKind::Other);
    if (const std::string* bytes = names.Remembered(name))
        return *bytes;
    if (!Automatic(NameEncoding)) {
        if (std::optional<std::string> bytes = EncodeName(name, NameEncoding))
            return *bytes;
        throw platform::Exception("The name " + name + " has no form in " + NameEncoding, FailureKind::Other);
    }
    switch (names.decided) {
    case NameCharset::Utf8:
        return name;
    case NameCharset::Gb18030:
        return EncodeName(name, kGb18030).value_or(name);
    case NameCharset::Undecided:
        break;
    }
    return FindListedName(name);
}

// A name typed as text on a server that has said nothing of its encoding: the
// names of its directory, by one name listing, tell which bytes it is. When
// none reads as `text`, it goes out in the encoding the listing showed, else
// in UTF-8.
std::string TKivFTP::FindListedName(const std::string& text)
{
    const std::size_t slash = text.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : text.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    std::string parentOnWire;
    try {
        QuietEvents quiet(*this);
        // The parent is looked up the same way, one level at a time.
        parentOnWire = parent.empty() ? std::string() : NameOnWire(parent);
        RunDataOperation(DataOp::Nlist, { parentOnWire, parent, {}, 0 });
    } catch (const platform::Exception& failure) {
        // A refused listing leaves the name in UTF-8; a session that is gone
        // fails the operation here as it would fail it later.
        if (!Connected)
            throw;
        StatusMessage(Report::Detail, std::string("Name look-up failed: ") + failure.what());
    }
    const NameSession& names = Names();
    // Some servers list "dir/name" for NLST dir, others "name".
    if (const std::string* bytes = names.Remembered(text))
        return *bytes;
    if (const std::string* bytes = names.Remembered(base))
        return parent.empty() ? *bytes : parentOnWire + (parent == "/" ? "" : "/") + *bytes;
    // The listing may have told the encoding without holding the name (a
    // new file's name, for an upload).
    if (names.decided == NameCharset::Gb18030)
        return EncodeName(text, kGb18030).value_or(text);
    return text;
}

std::string TKivFTP::NameAsText(const std::string& bytes)
{
    if (IsAscii(bytes))
        return bytes;
    std::string text = TextOf(bytes);
    Names().Remember(text, bytes);
    return text;
}

// Bytes from the server as text, without remembering them as a name. An
// automatic session takes UTF-8 while the bytes are UTF-8 (most servers'
// names); the first that are not but decode as GB18030 switch it to GB18030
// for good, for the names it reads and sends; bytes valid in neither show
// U+FFFD where a byte begins no UTF-8 sequence.
std::string TKivFTP::TextOf(const std::string& bytes)
{
    if (IsAscii(bytes))
        return bytes;
    RequireKnownCharset(NameEncoding);
    if (!Automatic(NameEncoding))
        return DecodeName(bytes, NameEncoding).value_or(WithReplacements(bytes));
    NameSession& names = Names();
    // Once GB18030, always: GBK names are often valid UTF-8 as well ("\xC4\xBF\xC2\xBC",
    // 目录, reads as "Ŀ¼").
    if (names.decided == NameCharset::Gb18030) {
        if (std::optional<std::string> text = DecodeName(bytes, kGb18030))
            return *text;
        return WithReplacements(bytes);
    }
    if (IsUtf8(bytes)) {
        if (names.decided == NameCharset::Undecided)
            names.decided = NameCharset::Utf8;
        return bytes;
    }
    if (std::optional<std::string> text = DecodeName(bytes, kGb18030)) {
        names.decided = NameCharset::Gb18030;
        if (!names.switchReported) {
            names.switchReported = true;
            StatusMessage(Report::Detail, kSwitchedToGb18030);
        }
        return *text;
    }
    return WithReplacements(bytes);
}

// A long listing line's name, by the Unix parser on the line's own bytes,
// remembered with its text.
void TKivFTP::RememberListedName(const std::string& rawLine)
{
    if (IsAscii(rawLine))
        return;
    TFTPUnixList parser;
    parser.ParseLine(rawLine);
    if (parser.Names.Count() > 0)
        NameAsText(parser.Names[parser.Names.Count() - 1]);
}

// A command that carries a name: the status text shows the name as given,
// the wire carries its bytes.
void TKivFTP::DoNameCommand(const std::string& verb, const std::string& name)
{
    const std::string onWire = NameOnWire(name);
    DoCommandShown(verb + " " + onWire, verb + " " + name);
}

} // namespace kivftp
