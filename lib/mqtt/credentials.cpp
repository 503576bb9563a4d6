/*
 * Reads an MQTT login from a small private file of two lines. read_credentials() takes the whole
 * text from read_small_file(), cuts it with next_line(), and fills the caller's struct only when
 * both lines are there and nothing but line ends follows. Every failure goes through refuse(),
 * which puts the path and a reason in *why.
 */
#include "mqtt/credentials.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t CREDENTIALS_MAX_BYTES = 4096;

bool refuse(std::string *why, const std::string &path, const std::string &reason)
{
    *why = "the credentials file " + path + " " + reason;
    return false;
}

// The text of the file, read through one descriptor that was checked. The
// open does not wait (a FIFO would hold it until a writer came); the check
// refuses all but a plain file.
bool read_small_file(const std::string &path, std::string *text, std::string *why)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return refuse(why, path, std::string("cannot be opened: ") + strerror(errno));
    // Asked of the descriptor, not the path, so that the file checked is the file read even if the
    // name is changed meanwhile.
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(why, path, "is not a plain file");
    }
    // Any group or other bit refuses the file, not just reading: mode 0640 leaves 040 here and
    // fails, 0600 leaves 0 and passes.
    if (ok && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        return refuse(why, path, "may be read by others: make it yours alone with chmod 600 " + path);
    }
    // One byte more than the limit tells a file of exactly 4096 bytes, which passes, from a longer
    // one, which fills 4097 and is refused below.
    char buffer[CREDENTIALS_MAX_BYTES + 1];
    size_t length = 0;
    ssize_t got = 0;
    while (ok && length < sizeof buffer && (got = read(fd, buffer + length, sizeof buffer - length)) > 0)
        length += static_cast<size_t>(got);
    // Kept before close(), which may set errno itself.
    int saved = errno;
    close(fd);
    if (!ok || got < 0)
        return refuse(why, path, std::string("cannot be read: ") + strerror(saved));
    if (length > CREDENTIALS_MAX_BYTES)
        return refuse(why, path, "is longer than a user name and a password");
    text->assign(buffer, length);
    memset(buffer, 0, sizeof buffer);
    return true;
}

// Moves *at past the line it returns, and never past the end of the text, which substr() would
// answer with an exception. In "ann\nkey" the calls give "ann" (*at 4), "key" (*at 7), then empty
// lines.
std::string next_line(const std::string &text, size_t *at)
{
    size_t end = text.find('\n', *at);
    if (end == std::string::npos)
        end = text.size();
    std::string line = text.substr(*at, end - *at);
    *at = end < text.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

bool read_credentials(const std::string &path, credentials *out, std::string *why)
{
    std::string text;
    if (!read_small_file(path, &text, why))
        return false;
    size_t at = 0;
    credentials read;
    read.user = next_line(text, &at);
    read.password = next_line(text, &at);
    // Has to be worked out before the text is overwritten with zeros. Line ends after the password
    // are accepted, but a single space there counts as a third line.
    bool rest_blank = text.find_first_not_of("\r\n", at) == std::string::npos;
    text.assign(text.size(), '\0');
    if (read.user.empty())
        return refuse(why, path, "has no user name on its first line");
    if (read.password.empty())
        return refuse(why, path, "has no password on its second line");
    if (!rest_blank)
        return refuse(why, path, "holds more than two lines (the user name, then the password)");
    *out = read;
    return true;
}
