// Listing lines through the word splitter and the Unix long-listing parser.
// The input is a listing: its lines, split at LF, go through one parser in
// turn, as a List hands them on.

#include "fuzz/FuzzCheck.h"

#include "ftp/FTPDirectoryList.h"

#include <string>

namespace {

using fuzzcheck::Require;
using kivftp::TFTPDirectoryList;

// Words are separated by runs of blanks: one word more than there are runs.
std::int32_t CountWords(const std::string& line)
{
    // The count starts at one and adds one at the first blank of each run, so an empty line or a
    // line without blanks counts one word; "a  b c" has runs starting at 1 and 4, giving 3, and a
    // leading blank also starts a run, so " a" gives 2.
    std::int32_t words = 1;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == ' ' && (i == 0 || line[i - 1] != ' '))
            ++words;
    return words;
}

void CheckWords(const TFTPDirectoryList& list, const std::string& line)
{
    Require(list.WordCount == CountWords(line), "WordCount is one more than the runs of blanks");
    // Words are addressed from 1 to kMaxWords; every slot is read, so one left over from an
    // earlier, longer line would fail the check that slots past WordCount are empty.
    for (int k = 1; k <= TFTPDirectoryList::kMaxWords; ++k) {
        const std::string& word = list.Word(k);
        Require(word.size() <= TFTPDirectoryList::kMaxWordLength, "a stored word is at most 255 bytes");
        Require(word.find(' ') == std::string::npos, "a stored word holds no blank");
        // An empty word passes this check, since find of an empty string matches at 0.
        Require(line.find(word) != std::string::npos, "a stored word comes from the line");
        if (k > list.WordCount)
            Require(word.empty(), "words past WordCount are empty");
    }
    // Index 0 and the index one past kMaxWords check both ends of the range.
    Require(list.Word(0).empty() && list.Word(TFTPDirectoryList::kMaxWords + 1).empty(),
            "words out of range are empty");
}

void CheckColumns(const kivftp::TFTPUnixList& list, const std::string& line, int rowsBefore)
{
    const int rows = list.Names.Count();
    Require(list.Sizes.Count() == rows && list.Dates.Count() == rows && list.Attributes.Count() == rows,
            "the four columns grow together");
    // rowsBefore is read before ParseLine, so the difference is exactly what this one line added.
    Require(rows == rowsBefore || rows == rowsBefore + 1, "a line adds at most one row");
    if (rows == rowsBefore)
        return;
    // A row needs at least eight words, e.g. attributes, links, owner, group, size, three date
    // words and then the name.
    Require(list.WordCount >= 8, "a line of fewer than eight words adds no row");
    const std::string& name = list.Names[rows - 1];
    const std::string& attributes = list.Attributes[rows - 1];
    Require(!name.empty() && name.size() <= TFTPDirectoryList::kMaxWordLength, "a name is 1 to 255 bytes");
    Require(line.find(name) != std::string::npos, "the name comes from the line");
    Require(!attributes.empty() && attributes.find(' ') == std::string::npos
                && line.find(attributes) != std::string::npos,
            "the attributes are a word of the line");
    // Only a line whose attributes begin with 'l' is checked here; its name must stop before " ->
    // ".
    Require(attributes[0] != 'l' || name.find(" -> ") == std::string::npos, "a link's name stops before its target");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string listing = fuzzcheck::AsText(data, size);
    // Both parsers live across all lines, so the columns collect one row per accepted line;
    // unixList is passed to CheckWords as a TFTPDirectoryList too, so its word splitting must keep
    // the same rules.
    TFTPDirectoryList words;
    kivftp::TFTPUnixList unixList;
    std::size_t begin = 0;
    // The test is <= so that the empty tail after a final LF, or an empty input, still goes
    // through once as an empty line.
    while (begin <= listing.size()) {
        std::size_t end = listing.find('\n', begin);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(begin, end - begin);
        words.ParseLine(line);
        CheckWords(words, line);
        const int rowsBefore = unixList.Names.Count();
        unixList.ParseLine(line);
        CheckWords(unixList, line);
        CheckColumns(unixList, line, rowsBefore);
        begin = end + 1;
    }
    // Clear is called once, after every line has been parsed, so it must empty columns that may
    // hold many rows.
    unixList.Clear();
    Require(unixList.Names.Count() == 0 && unixList.Sizes.Count() == 0 && unixList.Dates.Count() == 0
                && unixList.Attributes.Count() == 0,
            "Clear empties the columns");
    return 0;
}
