#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"
#include "ftp/ListingParsers.h"

#include <cctype>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Listings as entries: MLSD where the server offers it, LIST where it does
// not or refuses it, and one entry by MLST, or by SIZE, MDTM and CWD.

namespace kivftp {

namespace {

// The facts an entry needs from MLSD and MLST.
constexpr const char* kWantedFacts[] = { "type", "size", "modify", "perm" };

bool SameWord(const std::string& a, const char* b)
{
    const std::string_view w(b);
    if (a.size() != w.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(w[i])))
            return false;
    return true;
}

// The reader's clock, for the dates a Unix listing shows without a year.
std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

// " MLST type*;perm*;size*;modify*;unique*;unix.mode;" lists the facts the
// server knows, those it sends marked "*". When a fact an entry needs is
// known but not sent, OPTS MLST asks for the needed ones it knows; the
// feature line is then marked as the server now sends, so that the session
// asks once. A refused OPTS is no failure: the listing goes on with what
// the server sends.
void TKivFTP::ChooseMlstFacts()
{
    const std::string* line = FeatureArguments("MLST");
    if (!line || line->find(' ') == std::string::npos)
        return;
    std::vector<std::string> facts;
    std::string rest = line->substr(line->find(' ') + 1);
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        facts.push_back(rest.substr(0, semicolon));
        rest = semicolon == std::string::npos ? std::string() : rest.substr(semicolon + 1);
    }
    std::string asked;
    bool missing = false;
    for (const char* wanted : kWantedFacts) {
        for (const std::string& fact : facts) {
            const bool on = !fact.empty() && fact.back() == '*';
            if (!SameWord(on ? fact.substr(0, fact.size() - 1) : fact, wanted))
                continue;
            asked += std::string(wanted) + ";";
            missing = missing || !on;
        }
    }
    if (!missing)
        return;
    const std::string command = "OPTS MLST " + asked;
    StatusMessage(Report::Protocol, command);
    DiscardStaleInput();
    const std::string reply = Transaction(command);
    RequireReply(reply);
    if (!reply::kCompletion.Holds(ReplyNumber))
        return;
    // The facts now sent are those asked for.
    std::string marked = "MLST ";
    for (const std::string& fact : facts) {
        if (fact.empty())
            continue;
        std::string name = fact.back() == '*' ? fact.substr(0, fact.size() - 1) : fact;
        bool on = false;
        for (const char* wanted : kWantedFacts)
            on = on || SameWord(name, wanted);
        marked += name + (on ? "*;" : ";");
    }
    for (std::string& feature : m_features)
        if (&feature == line)
            feature = marked;
}

// A server that does not know MLSD answers "500 Unknown command." or "502
// Command not implemented."; the listing is then asked for by LIST, in this
// session from now on.
void TKivFTP::NoteMachineListRefusal(const std::string& command)
{
    if (command.rfind("MLSD", 0) == 0 && (ReplyNumber == 500 || ReplyNumber == 502))
        m_machineListRefused = true;
}

void TKivFTP::RunEntriesListing(const std::string& command, std::vector<std::string>& lines)
{
    lines.clear();
    m_entryLines = &lines;
    try {
        RunDataOperation(DataOp::Entries, { command, command, {}, 0 });
    } catch (...) {
        m_entryLines = nullptr;
        throw;
    }
    m_entryLines = nullptr;
}

std::vector<RemoteEntry> TKivFTP::ListEntries(const std::string& Directory)
{
    CheckConnection();
    NegotiateFeatures();
    const std::string argument = Directory.empty() ? std::string() : " " + NameOnWire(Directory);
    std::vector<std::string> lines;
    ListingSource source = ListingSource::List;
    if (Offers("MLST") && !m_machineListRefused) {
        ChooseMlstFacts();
        try {
            RunEntriesListing("MLSD" + argument, lines);
            source = ListingSource::Mlsd;
        } catch (const FTPException&) {
            if (!m_machineListRefused)
                throw;
        }
    }
    if (source == ListingSource::List)
        RunEntriesListing("LIST" + argument, lines);

    const std::int64_t now = Now();
    std::vector<RemoteEntry> entries;
    entries.reserve(lines.size());
    for (const std::string& line : lines) {
        std::optional<RemoteEntry> entry = ReadListingLine(line, source, now);
        if (!entry)
            continue;
        entry->Name = entry->NameBytes.empty() ? std::string() : NameAsText(entry->NameBytes);
        if (!entry->Target.empty())
            entry->Target = NameAsText(entry->Target);
        entry->Raw = TextOf(entry->Raw);
        entries.push_back(std::move(*entry));
    }
    return entries;
}

RemoteEntry TKivFTP::EntryOf(const std::string& Path)
{
    CheckConnection();
    NegotiateFeatures();
    const std::string wire = NameOnWire(Path);
    // One command, its reply checked as every reply is; a refusal is left to
    // the caller, a reply out of step closes the session and raises.
    const auto ask = [this](const std::string& command) {
        StatusMessage(Report::Protocol, command);
        DiscardStaleInput();
        const std::string reply = Transaction(command);
        RequireReply(reply);
        if (CloseIfOutOfStep(command))
            throw FTPException(reply);
        return reply;
    };

    if (Offers("MLST")) {
        ChooseMlstFacts();
        const std::string reply = ask("MLST " + wire);
        if (!reply::kCompletion.Holds(ReplyNumber))
            throw FTPException(reply);
        std::optional<RemoteEntry> entry = ParseMlstReply(LastReplyText());
        if (!entry)
            throw FTPException(reply, FailureKind::Protocol);
        entry->Name = NameAsText(entry->NameBytes);
        if (!entry->Target.empty())
            entry->Target = NameAsText(entry->Target);
        entry->Raw = TextOf(entry->Raw);
        return *entry;
    }

    RemoteEntry entry;
    entry.Name = Path;
    entry.NameBytes = wire;
    StatusMessage(Report::Protocol, "SIZE " + wire);
    entry.Size = RemoteSize(wire);
    const std::string timeReply = ask("MDTM " + wire);
    entry.Modified = ParseMdtmReply(timeReply);
    if (entry.Size >= 0) {
        entry.Type = EntryType::File;
        return entry;
    }
    // No size: a directory, when it can be entered. The way back is the
    // directory PWD names, so that nothing of the session changes.
    const std::string here = QuotedDirectory(ask("PWD"));
    if (here.empty())
        throw FTPException(timeReply);
    const std::string enter = ask("CWD " + wire);
    if (!reply::kCompletion.Holds(ReplyNumber)) {
        if (entry.Modified.Known()) {
            entry.Type = EntryType::File;
            return entry;
        }
        throw FTPException(enter);
    }
    const std::string back = ask("CWD " + here);
    if (!reply::kCompletion.Holds(ReplyNumber))
        throw FTPException(back);
    entry.Type = EntryType::Directory;
    return entry;
}

} // namespace kivftp
