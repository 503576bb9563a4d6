// The one writer of output files, on files of a fresh folder: what it does
// with a file already there, which paths it takes for the same file, the
// lock against a second writer, whole rows on a file that cannot grow, and
// a file removed while it is written.
#include "support/temp_folder.h"
#include "util/exit_codes.h"
#include "util/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Eight bytes long. The size limit in AFullFileEndsWithTheLastWholeRow is worked out from that
// length, and EXISTING_CASES spells the same text out, so a change here has to be made there too.
const std::string HEADER = "n,value\n";

// GoogleTest builds a new fixture for each test and each table row, so names such as out.csv never
// clash between cases.
class OutputFile : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with an empty dir,
    // where path("out.csv") would be /out.csv.
    void SetUp() override
    {
        ASSERT_TRUE(temp.made());
        dir = temp.path();
    }
    void TearDown() override { ASSERT_TRUE(temp.remove()); }

    std::string path(const std::string &name) const { return dir + "/" + name; }
    // Replaces whatever the file held. The stream is a temporary, closed at the end of the
    // statement, so the text is in the file before the next step looks at it.
    void put(const std::string &name, const std::string &text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // A missing file reads as an empty string here; a test that must tell the two apart asks
    // exists().
    std::string contents(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool exists(const std::string &name) const { return access(path(name).c_str(), F_OK) == 0; }

    temp_folder temp{"output-file-test"};
    std::string dir;
};

// --- a file already there ------------------------------------------------------

struct existing_case {
    const char *name;
    const char *before;         // the file's contents before; nullptr: no file
    when_exists mode;
    // EXIT_DONE sends the test on to write two rows; any other status sends it to the checks on
    // the refusal sentence.
    int status;
    const char *after;          // the file's contents after the open and two rows
    const char *said;           // a part of the sentence, for a refusal
};

// Append puts the header only into an empty file: "appended" keeps its one header,
// "appended_to_empty" gains one. In "append_after_half_row" the missing newline matters, as a new
// row would join the old one to "7,ol1,a". Each refused row has the same text before and after.
const existing_case EXISTING_CASES[] = {
    {"new_file", nullptr, when_exists::refuse, EXIT_DONE, "n,value\n1,a\n2,b\n", ""},
    {"refused", "n,value\n7,old\n", when_exists::refuse, EXIT_OUTPUT_EXISTS, "n,value\n7,old\n",
     "already exists: give --force"},
    {"overwritten", "n,value\n7,old\n", when_exists::overwrite, EXIT_DONE, "n,value\n1,a\n2,b\n", ""},
    {"appended", "n,value\n7,old\n", when_exists::append, EXIT_DONE, "n,value\n7,old\n1,a\n2,b\n", ""},
    {"appended_to_empty", "", when_exists::append, EXIT_DONE, "n,value\n1,a\n2,b\n", ""},
    {"append_other_header", "time,ph\n7,old\n", when_exists::append, EXIT_OUTPUT, "time,ph\n7,old\n",
     "its first line is not the header"},
    {"append_after_half_row", "n,value\n7,ol", when_exists::append, EXIT_OUTPUT, "n,value\n7,ol",
     "its last row is not whole"},
};

class Existing : public OutputFile, public testing::WithParamInterface<existing_case> {};

TEST_P(Existing, KeepsOrTakesTheFileAsTold)
{
    const existing_case &c = GetParam();
    // nullptr leaves the path free, while "" makes an empty file; the two are different cases for
    // open.
    if (c.before != nullptr)
        put("out.csv", c.before);
    output_file out;
    std::string why;
    ASSERT_EQ(out.open(path("out.csv"), c.mode, HEADER, &why), c.status) << why;
    if (c.status == EXIT_DONE) {
        ASSERT_TRUE(out.write_row("1,a\n", &why)) << why;
        ASSERT_TRUE(out.write_row("2,b\n", &why)) << why;
        ASSERT_TRUE(out.close(&why)) << why;
        // Counts the rows this writer added, not those in the file: "appended" ends with three
        // data rows and still answers 2.
        EXPECT_EQ(out.rows(), 2);
    } else {
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_NE(why.find(path("out.csv")), std::string::npos) << why;
    }
    // After a refusal the writer has written nothing, so this shows that the open alone left the
    // old bytes in place.
    EXPECT_EQ(contents("out.csv"), c.after);
}

INSTANTIATE_TEST_SUITE_P(cases, Existing, testing::ValuesIn(EXISTING_CASES),
                         [](const testing::TestParamInfo<existing_case> &row) { return row.param.name; });

// A page or an export, written whole: a new file, or one there only when
// told to overwrite it; a refusal leaves the file as it was.
TEST_F(OutputFile, AWholeTextGoesToANewFileOrOneToldToBeOverwritten)
{
    struct { const char *before; bool overwrite; int status; const char *after; } cases[] = {
        {nullptr, false, EXIT_DONE, "<p>page</p>\n"},
        {"a user's own file\n", false, EXIT_OUTPUT_EXISTS, "a user's own file\n"},
        {"a user's own file\n", true, EXIT_DONE, "<p>page</p>\n"},
    };
    for (const auto &c : cases) {
        // All rounds share one folder, so the last round's page goes first; a nullptr row then
        // finds no file wherever it stands in the table. On the first round there is nothing to
        // remove, and the result is ignored.
        unlink(path("page.html").c_str());
        if (c.before != nullptr)
            put("page.html", c.before);
        std::string why;
        EXPECT_EQ(write_new_file(path("page.html"), "<p>page</p>\n", c.overwrite, &why), c.status) << why;
        EXPECT_EQ(contents("page.html"), c.after);
        if (c.status != EXIT_DONE) {
            EXPECT_NE(why.find("--force"), std::string::npos) << why;
        }
    }
}

TEST_F(OutputFile, AFolderIsNoOutput)
{
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    output_file out;
    std::string why;
    // Overwrite is the mode that accepts an existing file, so this refusal has to come from what
    // the path is, not from its being there.
    EXPECT_EQ(out.open(path("folder"), when_exists::overwrite, HEADER, &why), EXIT_OUTPUT);
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

// --- the same file under two names -------------------------------------------------

struct same_case {
    const char *name;
    const char *setup;   // shell commands run in the folder first
    const char *first;   // an output, or with a leading '<' an input
    const char *second;  // an output, or with a leading '<' an input
    bool refused;
};

// Comparing path texts would miss the links, and comparing inodes would miss outputs not made yet:
// "sub/../a.csv" and "./a.csv" name one file before it exists, and a dangling link leads to the
// file the other output will create. An input given twice is accepted, since neither use writes.
const same_case SAME_CASES[] = {
    {"same_path", "", "a.csv", "a.csv", true},
    {"same_path_input", "echo x > a.csv", "<a.csv", "a.csv", true},
    {"through_a_link", "echo x > a.csv; ln -s a.csv link.csv", "<a.csv", "link.csv", true},
    {"through_a_hard_link", "echo x > a.csv; ln a.csv hard.csv", "<a.csv", "hard.csv", true},
    {"through_a_linked_folder", "mkdir sub; ln -s sub there", "sub/a.png", "there/a.png", true},
    {"not_there_yet_two_spellings", "mkdir sub", "sub/../a.csv", "./a.csv", true},
    {"dangling_link_to_the_other", "ln -s new.csv link.csv", "new.csv", "link.csv", true},
    {"two_files", "echo x > a.csv", "<a.csv", "b.png", false},
    {"two_new_files", "", "a.csv", "a.png", false},
    {"one_input_read_twice", "echo x > a.csv", "<a.csv", "<a.csv", false},
};

class Same : public OutputFile, public testing::WithParamInterface<same_case> {};

TEST_P(Same, AnOutputIsNoOtherFileOfTheRun)
{
    const same_case &c = GetParam();
    // The newline after the cd lets setup be empty, where "&&" would be a syntax error, and "exit
    // 1" keeps the commands from running in another folder.
    ASSERT_EQ(system(("cd '" + dir + "' || exit 1\n" + c.setup).c_str()), 0);
    file_set files;
    std::string why;
    auto add = [&](const char *name, const char *what) {
        return name[0] == '<' ? files.add_input(path(name + 1), what, &why)
                              : files.add_output(path(name), what, &why);
    };
    ASSERT_TRUE(add(c.first, "the CSV")) << why;
    EXPECT_EQ(!add(c.second, "the plot"), c.refused) << why;
    if (c.refused) {
        // The sentence names the earlier file by the label it was added with.
        EXPECT_NE(why.find("is the same file as the CSV"), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, Same, testing::ValuesIn(SAME_CASES),
                         [](const testing::TestParamInfo<same_case> &row) { return row.param.name; });

// --- a second writer ------------------------------------------------------------

TEST_F(OutputFile, ASecondWriterIsRefusedWithTheFirstNamed)
{
    // The child writes to ready once its open is over, and waits on done before it closes. The
    // parent's attempts fall between the two, while the file is surely held.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        output_file out;
        std::string why;
        // The result of the open travels as a byte, so that the parent makes the assertion and not
        // the child.
        char go = out.open(path("out.csv"), when_exists::refuse, HEADER, &why) == EXIT_DONE ? 'y' : 'n';
        if (write(ready[1], &go, 1) != 1 || read(done[0], &go, 1) < 0)
            _exit(2);
        // _exit leaves without returning into GoogleTest, so the child never runs TearDown, which
        // would remove the folder under the parent.
        _exit(out.close(&why) ? 0 : 1);
    }
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    ASSERT_EQ(go, 'y');
    struct {
        when_exists mode;
        const char *as;
    } second_writers[] = {{when_exists::refuse, "plain"}, {when_exists::overwrite, "--force"},
                          {when_exists::append, "--append"}};
    // The lock is reported ahead of the other rules: a plain open answers EXIT_OUTPUT_LOCKED here,
    // although the file exists and would otherwise give EXIT_OUTPUT_EXISTS.
    for (const auto &second : second_writers) {
        output_file out;
        std::string why;
        EXPECT_EQ(out.open(path("out.csv"), second.mode, HEADER, &why), EXIT_OUTPUT_LOCKED) << second.as;
        EXPECT_NE(why.find("is being written by"), std::string::npos) << why;
        EXPECT_NE(why.find("(pid " + std::to_string(first) + ")"), std::string::npos) << why;
    }
    // The header is in the file before any row or close, and the refused overwrite has not emptied
    // it.
    EXPECT_EQ(contents("out.csv"), HEADER);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    // Waiting for the child's end makes sure its hold is gone before the append below.
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The first has finished: the file is free again, for --append.
    output_file after;
    std::string why;
    EXPECT_EQ(after.open(path("out.csv"), when_exists::append, HEADER, &why), EXIT_DONE) << why;
}

// --- a file that cannot grow --------------------------------------------------------

// In a child whose files may not outgrow LIMIT bytes (as on a full disk):
// rows of 10 bytes until one fails. The child's answer: rows() at the failure.
TEST_F(OutputFile, AFullFileEndsWithTheLastWholeRow)
{
    const off_t limit = 64;  // the header (8) and five rows (50), then six bytes of a sixth
    // The limit binds a whole process, and a lowered hard limit cannot be raised again without
    // privilege, so it is set in a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process; ignored, it lets the write fail with an error
        // that write_row can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit size {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        output_file out;
        std::string why;
        if (setrlimit(RLIMIT_FSIZE, &size) != 0 || out.open(path("out.csv"), when_exists::refuse, HEADER, &why) != 0)
            _exit(100);
        // Row 7 gives "1007", cut to "007", and so "row,007..\n", 10 bytes. Rows below 100 keep
        // that width. Exit codes from 100 up stand for other outcomes and cannot be mistaken for a
        // row count.
        for (int row = 1; row < 100; row++)
            if (!out.write_row("row," + std::to_string(1000 + row).substr(1) + "..\n", &why))
                _exit(why.find("cannot write") != std::string::npos ? static_cast<int>(out.rows()) : 101);
        _exit(102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    std::string written = contents("out.csv");
    // 8 + 50 = 58 bytes, not 64: the six bytes of the sixth row that fitted must be gone again.
    EXPECT_EQ(written.size(), HEADER.size() + 5 * 10);
    EXPECT_EQ(written.back(), '\n');
}

// --- a file removed while it is written ----------------------------------------------

struct vanish_case {
    const char *name;
    const char *during;  // shell commands run in the folder after the first row
    const char *said;
};

// An open descriptor stays writable after its file is unlinked, so a plain write would succeed
// unseen. In "file_replaced" the path still exists but leads to another file, so a check for
// presence alone would not do.
const vanish_case VANISH_CASES[] = {
    {"file_removed", "rm sub/out.csv", "was removed while it was being written"},
    {"folder_removed", "rm -r sub", "was removed while it was being written"},
    {"file_replaced", "echo other > new.csv && mv new.csv sub/out.csv", "was replaced by another file"},
};

class Vanish : public OutputFile, public testing::WithParamInterface<vanish_case> {};

TEST_P(Vanish, IsSaidAndNothingCounted)
{
    const vanish_case &c = GetParam();
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    output_file out;
    std::string why;
    ASSERT_EQ(out.open(path("sub/out.csv"), when_exists::refuse, HEADER, &why), EXIT_DONE) << why;
    ASSERT_TRUE(out.write_row("1,a\n", &why)) << why;
    ASSERT_EQ(system(("cd '" + dir + "' && " + c.during).c_str()), 0);
    EXPECT_FALSE(out.write_row("2,b\n", &why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    // The loss is reported at the close as well, so a caller that looks only there still learns of
    // it.
    EXPECT_FALSE(out.close(&why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    // The first row was accepted, yet it went with the file, so the count falls back to 0.
    EXPECT_EQ(out.rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(cases, Vanish, testing::ValuesIn(VANISH_CASES),
                         [](const testing::TestParamInfo<vanish_case> &row) { return row.param.name; });

TEST_F(OutputFile, DiscardRemovesOnlyAFileItMade)
{
    std::string why;
    {
        // The inner scope ends the writer's life before the check, so the result covers its
        // destructor too.
        output_file made;
        ASSERT_EQ(made.open(path("made.png"), when_exists::refuse, "", &why), EXIT_DONE) << why;
        made.discard();
    }
    EXPECT_FALSE(exists("made.png"));
    put("there.png", "old");
    {
        output_file forced;
        ASSERT_EQ(forced.open(path("there.png"), when_exists::overwrite, "", &why), EXIT_DONE) << why;
        forced.discard();
    }
    // The overwrite may already have replaced the contents, so only the file's presence is
    // checked.
    EXPECT_TRUE(exists("there.png"));
}

}  // namespace
