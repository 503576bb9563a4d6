/*
 * Writes result files so that two programs do not write one file at once and a failed row does not
 * stay half written. A file_set first compares the paths of a run by device and inode;
 * output_file::open then creates or reopens the target, takes a record lock on the whole of it,
 * and checks or clears its content. Rows and bytes go to the offset kept in size_, which marks the
 * end of what counts as written. Pipes and character devices take a separate route without lock,
 * offset or truncation. Failures come back as an exit code or false, with the sentence in *why;
 * close is where late write errors surface, so call it before trusting the file.
 */
#include "output_file.h"

#include "exit_codes.h"
#include "process_name.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// "out/a.csv" gives "out", "/a.csv" gives "/", and a bare "a.csv" gives ".", so the answer can be
// passed to stat in each case.
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_in_folder(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string node_identity(const struct stat &s)
{
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino);
}

// The file a path names, as device and inode; for a file not there yet,
// the folder it would be made in and its name there, after following any
// dangling links to where the file would be made.
std::string identity_of(std::string path)
{
    struct stat s;
    // stat fails on a dangling link, so each turn follows one link by hand. The limit of 40 ends a
    // loop of links, which would otherwise never resolve.
    for (int links = 0; links < 40; links++) {
        if (stat(path.c_str(), &s) == 0)
            return "file " + node_identity(s);
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0)
            break;
        // readlink writes no terminator; the buffer was given one byte less than its size to leave
        // room for this one.
        target[length] = '\0';
        // A relative target counts from the folder of the link, not from the working directory:
        // "out/a" pointing to "b" becomes "out/b".
        path = target[0] == '/' ? std::string(target) : folder_of(path) + "/" + target;
    }
    if (stat(folder_of(path).c_str(), &s) == 0)
        return "new " + node_identity(s) + "/" + name_in_folder(path);
    return "path " + path;
}

// The whole file, for writing.
struct flock whole_file(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file however far it grows, so rows added later are
    // covered too.
    lock.l_len = 0;
    return lock;
}

int locked_by(const std::string &path, const std::string &named, std::string *why)
{
    // Asked afresh for the sentence; the holder may have finished since the refusal was decided,
    // and then no name is left to give.
    std::string holder = lock_holder(path);
    *why = named + " is being written by " + (holder.empty() ? "another program" : holder) +
           ": wait until it has finished, or write to another file";
    return EXIT_OUTPUT_LOCKED;
}

// Repeats short writes until all bytes are out. With 100 bytes for offset 40 and 60 taken at
// first, the next pwrite sends the last 40 to offset 100. On failure errno holds the reason and
// *written says how much did go out, which write_row needs to undo it.
bool write_whole(int fd, bool stream, const char *bytes, size_t length, off_t at, size_t *written)
{
    *written = 0;
    while (*written < length) {
        ssize_t count = stream ? write(fd, bytes + *written, length - *written)
                               : pwrite(fd, bytes + *written, length - *written, at + static_cast<off_t>(*written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0) {
            // A write that takes nothing sets no errno, so one is supplied for the caller's
            // message; trying again could loop forever.
            errno = ENOSPC;
            return false;
        }
        *written += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

// --- file_set -----------------------------------------------------------------

bool file_set::add(const std::string &path, const std::string &what, bool output, std::string *why)
{
    // The identity is taken now, and a path not there yet has a "new" identity that changes to
    // "file" once it is created. Add all paths before opening any output, or a clash can go
    // unseen.
    std::string identity = identity_of(path);
    for (const named &other : files_) {
        // Two inputs may share a file; a clash needs at least one output.
        if (other.identity != identity || (!output && !other.output))
            continue;
        std::string same = other.path == path ? "" : " (" + other.path + ")";
        *why = what + " " + path + " is the same file as " + other.what + same + ": give each its own file";
        return false;
    }
    files_.push_back({identity, path, what, output});
    return true;
}

bool file_set::add_input(const std::string &path, const std::string &what, std::string *why)
{
    return add(path, what, false, why);
}

bool file_set::add_output(const std::string &path, const std::string &what, std::string *why)
{
    return add(path, what, true, why);
}

// --- output_file --------------------------------------------------------------

std::string lock_holder(const std::string &path)
{
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return "";
    // Asking about a write lock finds read locks as well, since it conflicts with both. F_GETLK
    // does not report this process's own locks, and closing the descriptor drops them, so don't
    // call this for a file this process is writing.
    struct flock lock = whole_file(F_WRLCK);
    bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    if (!held)
        return "";
    // Locks tied to an open file description carry no process id (-1).
    if (lock.l_pid <= 0)
        return "another program";
    std::string name = process_name(lock.l_pid);
    return (name.empty() ? "another program" : name) + " (pid " + std::to_string(lock.l_pid) + ")";
}

output_file::~output_file()
{
    std::string ignored;
    // Removes a file made here that got no content, not even a header. After close() fd_ is -1, so
    // a file deliberately finished empty stays.
    if (fd_ >= 0 && created_ && size_ == 0 && still_there(&ignored))
        unlink(path_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
}

bool output_file::failed(const std::string &what, int error, std::string *why)
{
    *why = what + " " + named_ + ": " + strerror(error);
    return false;
}

int output_file::open(const std::string &path, when_exists existing, const std::string &header, std::string *why,
                      const std::string &what)
{
    path_ = path;
    named_ = what.empty() ? path : what + " " + path;
    rows_ = 0;
    size_ = 0;
    // O_EXCL makes creation and the test for an existing file one step, so created_ is reliable;
    // the clean-up deletes files on the strength of it.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno != EEXIST) {
        failed("cannot write", errno, why);
        return EXIT_OUTPUT;
    }
    struct stat there;
    if (fd_ < 0 && stat(path.c_str(), &there) == 0 && (S_ISFIFO(there.st_mode) || S_ISCHR(there.st_mode)))
        return open_stream(header, why);
    if (fd_ < 0) {
        if (stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
            *why = "cannot write " + named_ + ": it is not a regular file";
            return EXIT_OUTPUT;
        }
        // Ahead of the check for an existing file, so that a busy file is reported as busy. This
        // is an early answer; the F_SETLK below decides.
        if (!lock_holder(path).empty())
            return locked_by(path, named_, why);
        if (existing == when_exists::refuse) {
            // Only a file of rows under a header can be added to.
            *why = named_ + (header.empty() ? " already exists: give --force to overwrite it, or another file name"
                                            : " already exists: give --force to overwrite it, --append to add "
                                              "to it, or another file name");
            return EXIT_OUTPUT_EXISTS;
        }
        // O_RDWR because appending reads the header back. The path may have changed since the stat
        // above, hence O_NONBLOCK and the second check of the type by fstat.
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            failed("cannot write", errno, why);
            return EXIT_OUTPUT;
        }
    }
    struct stat s;
    if (fstat(fd_, &s) != 0 || !S_ISREG(s.st_mode)) {
        *why = "cannot write " + named_ + ": it is not a regular file";
        discard();
        return EXIT_OUTPUT;
    }
    device_ = s.st_dev;
    inode_ = s.st_ino;
    struct flock lock = whole_file(F_WRLCK);
    if (fcntl(fd_, F_SETLK, &lock) != 0) {
        ::close(fd_);
        // Closed without discard(), which would unlink a file created here although another
        // program now holds its lock.
        fd_ = -1;
        return locked_by(path, named_, why);
    }
    // An existing but empty file falls through and gets its header like a new one.
    if (existing == when_exists::append && !created_ && s.st_size > 0) {
        std::string first(header.size(), '\0');
        char last = '\0';
        // A file shorter than the header gives a short read and is refused. The last byte must be
        // a newline, or the next row would run on from a broken one.
        bool read = pread(fd_, &first[0], first.size(), 0) == static_cast<ssize_t>(first.size()) &&
                    pread(fd_, &last, 1, s.st_size - 1) == 1;
        if (!read || first != header || last != '\n') {
            *why = !read || first != header
                       ? "cannot append to " + named_ + ": its first line is not the header of this file"
                       : "cannot append to " + named_ + ": its last row is not whole";
            discard();
            return EXIT_OUTPUT;
        }
        size_ = s.st_size;
        return EXIT_DONE;
    }
    // Cut after the lock is held, so that a refused open leaves the other program's content alone.
    if (!created_ && ftruncate(fd_, 0) != 0) {
        failed("cannot overwrite", errno, why);
        discard();
        return EXIT_OUTPUT;
    }
    if (!header.empty() && !write_row(header, why)) {
        discard();
        return EXIT_OUTPUT;
    }
    // write_row counted the header; rows_ is for the rows after it.
    rows_ = 0;
    return EXIT_DONE;
}

int output_file::open_stream(const std::string &header, std::string *why)
{
    // Without O_NONBLOCK, opening a pipe waits here until a reader opens the other end.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        failed("cannot write", errno, why);
        return EXIT_OUTPUT;
    }
    stream_ = true;
    if (!header.empty() && !write_row(header, why)) {
        ::close(fd_);
        fd_ = -1;
        return EXIT_OUTPUT;
    }
    rows_ = 0;
    return EXIT_DONE;
}

// Compares what the path names now with the device and inode noted at open. A descriptor stays
// writable after its file is removed or replaced, so writes alone would not show the loss.
bool output_file::still_there(std::string *why) const
{
    if (stream_)
        return true;
    struct stat held, named;
    bool named_there = stat(path_.c_str(), &named) == 0;
    if (named_there && (named.st_dev != device_ || named.st_ino != inode_)) {
        *why = named_ + " was replaced by another file while it was being written";
        return false;
    }
    if (!named_there || (fstat(fd_, &held) == 0 && held.st_nlink == 0)) {
        *why = named_ + " was removed while it was being written";
        return false;
    }
    return true;
}

// The row is written as given, so it must bring its own newline. size_ moves on only after the
// whole row is out and the file is still in place: at size_ 120, a 30-byte row that stops after 12
// is cut back to 120.
bool output_file::write_row(const std::string &row, std::string *why)
{
    if (fd_ < 0)
        return failed("cannot write", EBADF, why);
    size_t written = 0;
    if (!write_whole(fd_, stream_, row.data(), row.size(), size_, &written)) {
        // Saved first, as ftruncate may overwrite errno.
        int error = errno;
        // Back to the last whole row.
        if (written > 0 && !stream_ && ftruncate(fd_, size_) != 0) {
            *why = "cannot write " + named_ + ": " + strerror(error) + "; and cannot cut the part of a row off: " +
                   strerror(errno);
            return false;
        }
        return failed("cannot write", error, why);
    }
    if (!still_there(why)) {
        if (ftruncate(fd_, size_) != 0) {
            // The file is gone or replaced: what it held no longer counts.
        }
        return false;
    }
    size_ += static_cast<off_t>(row.size());
    rows_++;
    return true;
}

// Unlike write_row, keeps and counts the part that went out before a failure, and leaves it to
// close() to notice a removed or replaced file.
bool output_file::write_bytes(const void *bytes, size_t length, std::string *why)
{
    if (fd_ < 0)
        return failed("cannot write", EBADF, why);
    size_t written = 0;
    bool whole = write_whole(fd_, stream_, static_cast<const char *>(bytes), length, size_, &written);
    size_ += static_cast<off_t>(written);
    return whole ? true : failed("cannot write", errno, why);
}

bool output_file::close(std::string *why)
{
    if (fd_ < 0)
        return true;
    bool ok = true;
    if (!still_there(why)) {
        rows_ = 0;  // none of them can be reached any more
        // EINVAL and EROFS come from targets that cannot be synced, such as pipes, and are no
        // write error.
        ok = false;
    } else if (fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        ok = failed("cannot write", errno, why);
    }
    int closed = ::close(fd_);
    int error = errno;
    fd_ = -1;
    if (ok && closed != 0)
        ok = failed("cannot write", error, why);
    return ok;
}

// Gives up the file: one created here is unlinked, while one that existed before stays. Unlinking
// comes before closing, so the lock still holds meanwhile.
void output_file::discard()
{
    if (fd_ < 0)
        return;
    std::string ignored;
    if (created_ && still_there(&ignored))
        unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    rows_ = 0;
}

int write_new_file(const std::string &path, const std::string &text, bool overwrite, std::string *why)
{
    if (path.empty()) {
        // Flushed here, as a full disk may show only when the buffer is written out.
        if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
            *why = std::string("cannot write the output: ") + strerror(errno);
            return EXIT_OUTPUT;
        }
        return EXIT_DONE;
    }
    output_file out;
    int code = out.open(path, overwrite ? when_exists::overwrite : when_exists::refuse, "", why);
    // Closed explicitly because the destructor has no way to report an error.
    if (code == EXIT_DONE && !(out.write_bytes(text.data(), text.size(), why) && out.close(why)))
        code = EXIT_OUTPUT;
    return code;
}
