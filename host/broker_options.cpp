/*
 * Declares the broker options on a command and, once the command line is parsed, turns them into
 * checked settings. publisher_settings runs check_broker_options first, adds the bench's name and
 * copies the result out. Each check stops at its first failure, gives the reason to refuse and
 * passes back an exit code, EXIT_DONE meaning that all held. Faults met later, while publishing,
 * get their codes from broker_exit_code.
 */
#include "broker_options.h"

#include "display.h"

#include "util/exit_codes.h"
#include "util/options.h"
#include "mqtt/topics.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The parser keeps references to the fields of *options and writes them while parsing, so the
// struct has to outlive the parse.
void add_broker_options(CLI::App &command, broker_options *options, bool broker_required)
{
    CLI::Option *broker = takes_text(
        command.add_option("--broker", options->broker, "the broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"),
        "URL", "the broker's URL, mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    if (broker_required)
        broker->required();
    takes_text(command.add_option("--lab", options->lab, "the lab's name, the level above the benches")
                   ->capture_default_str(),
               "NAME", "the lab's name");
    takes_text(command.add_option("--credentials", options->credentials_path,
                                  "file with the user name and the password, one a line"),
               "FILE", "the file with the user name and the password");
    takes_text(command.add_option("--cafile", options->cafile,
                                  "for mqtts://: the authority that signed the broker's certificate"),
               "FILE", "the CA file");
}

int check_broker_options(const broker_options &options, broker_access *out)
{
    std::string why;
    // The URL is tried first, and a bad lab name shares its exit code.
    if (!parse_broker_url(options.broker, &out->url, &why) || !valid_name(options.lab, "--lab", &why))
        return refuse(why, EXIT_BROKER_URL);
    // Without a credentials file log_in stays false, which tells the publisher to connect without
    // a login.
    if (!options.credentials_path.empty()) {
        if (!read_credentials(options.credentials_path, &out->login, &why))
            return refuse(why, EXIT_BROKER_FILE);
        out->log_in = true;
    }
    if (!options.cafile.empty()) {
        // Opened without waiting (a FIFO would hold the open), and only a
        // plain file is taken.
        int fd = open(options.cafile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return refuse("the CA file " + options.cafile + " cannot be read", EXIT_BROKER_FILE);
        // The type is asked of the open descriptor, not of the path, so it is that of the very
        // file opened; the descriptor is closed before either outcome returns.
        struct stat file;
        bool plain = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
        close(fd);
        if (!plain)
            return refuse("the CA file " + options.cafile + " is not a plain file", EXIT_BROKER_FILE);
        if (!out->url.tls)
            return refuse("--cafile is for an mqtts:// broker, and " + options.broker + " is not one", EXIT_USAGE);
    }
    return EXIT_DONE;
}

int publisher_settings(const broker_options &options, const std::string &bench, publisher_options *out)
{
    // Filled in a local first, so *out is left as it was when any check fails.
    broker_access access;
    if (int code = check_broker_options(options, &access); code != EXIT_DONE)
        return code;
    std::string why;
    if (!valid_name(bench, "--bench", &why))
        return refuse(why, EXIT_BROKER_URL);
    out->url = access.url;
    out->log_in = access.log_in;
    out->login = access.login;
    out->lab = options.lab;
    out->bench = bench;
    out->cafile = options.cafile;
    return EXIT_DONE;
}

int broker_exit_code(publish_fault fault)
{
    // A fault without a case of its own comes out as EXIT_BROKER_UNREACHABLE.
    switch (fault) {
    case publish_fault::login_refused: return EXIT_BROKER_LOGIN;
    case publish_fault::not_authorised: return EXIT_BROKER_NOT_AUTHORISED;
    case publish_fault::bench_live: return EXIT_BROKER_BENCH_LIVE;
    default: return EXIT_BROKER_UNREACHABLE;
    }
}
