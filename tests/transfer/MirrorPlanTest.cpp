// The mirror's planner and the listing lines it reads, as tables: two trees
// and the options in, the steps out, in the order they would run.

#include "transfer/MirrorPlan.h"
#include "transfer/Mirror.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kivftp::EntryType;
using kivftp::TimeZoneKind;
using transfer::MirrorOptions;
using transfer::Partials;
using transfer::Tree;
using transfer::TreeEntry;

// "d:a" a directory; "f:a/x:10:500" a file of 10 bytes changed at second
// 500 (exact); "f:a/x:10:500~" the same time read from a listing (to the
// minute); "f:a/x:10" no time; "l:a/ln" a link; "u:a" a directory whose
// content could not be read.
Tree TreeOf(const std::vector<std::string>& items)
{
    // Splits each item on ':', so a path here can hold spaces but never a colon; a "u" item is a
    // directory marked unread, and size and time are set only when their fields are present.
    Tree tree;
    for (const std::string& item : items) {
        std::vector<std::string> field;
        std::stringstream in(item);
        for (std::string part; std::getline(in, part, ':');)
            field.push_back(part);
        TreeEntry entry;
        entry.Type = field[0] == "d" || field[0] == "u" ? EntryType::Directory
                   : field[0] == "l"                    ? EntryType::Link
                                                        : EntryType::File;
        entry.Unread = field[0] == "u";
        entry.Path = field[1];
        if (field.size() > 2)
            entry.Size = std::stoll(field[2]);
        if (field.size() > 3) {
            // std::stoll reads leading digits and stops at '~', so "500~" gives 500 with
            // ServerLocal and "500" gives 500 with Utc.
            const bool coarse = field[3].ends_with('~');
            entry.Modified = { std::stoll(field[3]), coarse ? TimeZoneKind::ServerLocal : TimeZoneKind::Utc };
        }
        tree.push_back(entry);
    }
    return tree;
}

// Every step is described as a download, so even the upload case reads "get"; steps are joined
// with "; " in plan order.
std::string PlanText(const Tree& source, const Tree& target, const MirrorOptions& options, Partials partials)
{
    std::string text;
    for (const transfer::PlannedStep& step : transfer::PlanMirror(source, target, options, partials).Steps)
        text += (text.empty() ? "" : "; ") + transfer::DescribeStep(step, transfer::MirrorDirection::Download);
    return text;
}

// Partials defaults to Beside, so only the upload case needs to name its own.
struct PlanCase {
    const char* what;
    std::vector<std::string> source;
    std::vector<std::string> target;
    MirrorOptions options;
    const char* plan;
    Partials partials = Partials::Beside;
};

MirrorOptions OnlyNewer()
{
    MirrorOptions options;
    options.OnlyNewer = true;
    return options;
}

// Positional flags map to OnlyNewer, Continue and Delete in that order; the delete-order case
// passes OnlyNewer too, which is why its matching file shows as "keep a".
MirrorOptions With(bool onlyNewer, bool resume, bool remove, std::vector<std::string> include = {},
                   std::vector<std::string> exclude = {})
{
    MirrorOptions options;
    options.OnlyNewer = onlyNewer;
    options.Continue = resume;
    options.Delete = remove;
    options.Include = std::move(include);
    options.Exclude = std::move(exclude);
    return options;
}

TEST(MirrorPlan, StepsForEachCaseInTheOrderTheyRun)
{
    // In the minute case, minute's source 1060~ against target 1000 differs by 60 s, so it moves;
    // exact's 1059 against 1000~ differs by only 59 s, so it stays.
    const std::vector<PlanCase> cases = {
        { "an empty target gets every directory, parents first, empty ones too, then the files",
          { "d:a", "d:a/b c", "f:a/b c/ü.txt:3", "d:e", "f:top:1" },
          {},
          {},
          "mkdir a; mkdir a/b c; mkdir e; get a/b c/ü.txt; get top" },
        { "without --only-newer a file that looks the same moves again",
          { "f:x:5:100" },
          { "f:x:5:100" },
          {},
          "get x" },
        { "only-newer: same size and time stays; another size moves; an older target is replaced, a newer one "
          "stays; no times, same size: stays",
          { "f:same:5:100", "f:size:6:100", "f:newer:5:200", "f:older:5:100", "f:notime:5" },
          { "f:same:5:100", "f:size:5:100", "f:newer:5:100", "f:older:5:200", "f:notime:5" },
          OnlyNewer(),
          "keep same; get size; get newer; keep older; keep notime" },
        { "only-newer: a time read to the minute is newer only by a minute or more",
          { "f:late:5:1000~", "f:minute:5:1060~", "f:exact:5:1059" },
          { "f:late:5:1059", "f:minute:5:1000", "f:exact:5:1000~" },
          OnlyNewer(),
          "keep late; get minute; keep exact" },
        { "without --delete the target's extra files stay",
          { "f:a:1" },
          { "f:a:1", "f:old:1", "d:gone", "f:gone/x:1" },
          {},
          "get a" },
        { "delete: files first, then directories from the deepest",
          { "f:a:1" },
          { "d:gone", "d:gone/deeper", "f:gone/deeper/x:1", "f:gone/y:1", "f:old:1", "f:a:1" },
          With(true, false, true),
          "delete gone/deeper/x; delete gone/y; delete old; rmdir gone/deeper; rmdir gone; keep a" },
        { "delete spares what is excluded, and the directory that holds it",
          { "d:d" },
          { "d:d", "f:d/keep.log:1", "f:d/drop.txt:1", "d:logs", "f:logs/x:1" },
          With(false, false, true, {}, { "*.log", "logs" }),
          "delete d/drop.txt" },
        { "an excluded directory is not entered; an excluded file not taken",
          { "d:tmp", "f:tmp/x:1", "d:src", "f:src/a.o:1", "f:src/a.c:1" },
          {},
          With(false, false, false, {}, { "tmp", "*.o" }),
          "mkdir src; get src/a.c" },
        { "include takes matching files only, directories are still made; a glob with / matches the whole path",
          { "d:a", "f:a/x.txt:1", "f:a/y.bin:1", "d:b", "f:b/x.txt:1" },
          {},
          With(false, false, false, { "a/*.txt" }),
          "mkdir a; mkdir b; get a/x.txt" },
        { "a file where the target has a directory is a conflict without --delete",
          { "f:x:1", "d:y", "f:y/in:1" },
          { "d:x", "f:x/inner:1", "f:y:1" },
          {},
          "conflict x: a file and a directory of the same name (--delete replaces the target's); "
          "conflict y: a file and a directory of the same name (--delete replaces the target's)" },
        { "with --delete the target's entry of the other type goes first",
          { "f:x:1", "d:y", "f:y/in:1" },
          { "d:x", "f:x/inner:1", "f:y:1" },
          With(false, false, true),
          "delete x/inner; delete y; rmdir x; mkdir y; get x; get y/in" },
        { "continue resumes a shorter partial download; a partial no shorter starts afresh; --delete spares "
          "partials",
          { "f:a:100", "f:b:100", "f:c:100" },
          { "f:a.part:40", "f:b.part:100", "f:c:50", "f:stray.part:3" },
          With(false, true, true),
          "delete stray.part; get a (from byte 40); get b; get c" },
        { "an upload resumes the shorter target file itself",
          { "f:a:100", "f:b:100" },
          { "f:a:40", "f:b.part:40" },
          With(false, true, false),
          "get a (from byte 40); get b",
          Partials::None },
        { "delete never touches what lies below a source directory that could not be read",
          { "u:locked", "u:new" },
          { "d:locked", "d:locked/in", "f:locked/in/x:1", "f:old:1" },
          With(false, false, true),
          "delete old; mkdir new" },
        { "links are left alone, and so is the directory that holds one",
          { "f:a:1" },
          { "d:d", "l:d/ln", "l:top" },
          With(false, false, true),
          "get a" },
    };
    // Both trees are built fresh for each case, and a failure prints the case's description.
    for (const PlanCase& c : cases)
        EXPECT_EQ(PlanText(TreeOf(c.source), TreeOf(c.target), c.options, c.partials), c.plan) << c.what;
}

} // namespace
