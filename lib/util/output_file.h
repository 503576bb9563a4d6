// The one writer of the tools' output files (the CSVs and the plots): it
// never overwrites a file it was not told to, never writes a file that is
// also an input or another output of the same run, locks what it writes,
// writes each row whole, checks every write and the close, and knows how
// many rows are on disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What to do with a file that is already there.
enum class when_exists {
    refuse,     // the default: the run stops before any reading (EXIT_OUTPUT_EXISTS)
    overwrite,  // --force
    append,     // --append: rows go after the rows there, under the same header
};

// Where a run reads from and writes to, each path named once: an output
// that is the same file as an input or another output (by device and
// inode, through links, also when it does not exist yet) is refused.
class file_set {
public:
    // Each answers false with a sentence in *why when the file is one
    // already named. WHAT names the path for that sentence ("the CSV").
    bool add_input(const std::string &path, const std::string &what, std::string *why);
    bool add_output(const std::string &path, const std::string &what, std::string *why);

private:
    struct named {
        std::string identity;
        std::string path, what;
        bool output;
    };
    bool add(const std::string &path, const std::string &what, bool output, std::string *why);
    std::vector<named> files_;
};

class output_file {
public:
    output_file() = default;
    ~output_file();  // closes without the checks of close(); a file it made and left empty is removed
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Opens PATH for writing and locks it. HEADER (a whole line, or empty)
    // is written first into a new or overwritten file; with append, the
    // file's first line must be HEADER and its last row whole. Answers
    // EXIT_DONE, or EXIT_OUTPUT_EXISTS, EXIT_OUTPUT_LOCKED or EXIT_OUTPUT
    // with one sentence in *why, which names the file as WHAT ("the CSV")
    // and its path. A pipe or a character device (/dev/stdout) is written
    // as it comes, without lock, cut or check of its name.
    int open(const std::string &path, when_exists existing, const std::string &header, std::string *why,
             const std::string &what = "");

    // Writes one row (ending in a line feed) whole: a row the file did not
    // take in full is cut off again, so that the file ends with the last
    // whole row. Fails, too, once the file has been removed or replaced.
    bool write_row(const std::string &row, std::string *why);
    // Bytes without rows (a PNG); a failure leaves what was written.
    bool write_bytes(const void *bytes, size_t length, std::string *why);

    // Flushes to the disk and closes, checking both, and that the path still
    // names the file written. Answers false with a sentence in *why.
    bool close(std::string *why);
    // Gives up the file: one this writer made is removed, else it keeps
    // what it holds.
    void discard();

    // The rows on disk: those written whole by this run (not the header,
    // nor rows there before an append).
    long rows() const { return rows_; }
    const std::string &path() const { return path_; }
    bool is_open() const { return fd_ >= 0; }

private:
    bool failed(const std::string &what, int error, std::string *why);
    int open_stream(const std::string &header, std::string *why);
    bool still_there(std::string *why) const;
    int fd_ = -1;
    std::string path_;
    std::string named_;  // what and path, for sentences
    bool stream_ = false;  // a pipe or a device: no lock, no cut, no name to check
    bool created_ = false;
    off_t size_ = 0;  // bytes on disk, each row whole
    long rows_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Writes TEXT whole to PATH (a page, an export), which must not exist yet
// unless OVERWRITE; to standard output when PATH is empty. Answers
// EXIT_DONE, or the exit code of open() or EXIT_OUTPUT with one sentence
// in *why.
int write_new_file(const std::string &path, const std::string &text, bool overwrite, std::string *why);

// "name (pid N)" of the process that holds the write lock on PATH, or empty.
std::string lock_holder(const std::string &path);
