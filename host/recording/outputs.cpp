/*
 * Opens, checks and closes the output files of a command, turning each failure into a sentence on
 * stderr and an exit code or false. The distinctness check belongs before any opening, since
 * opening with --force may overwrite a file that is also an input.
 */
#include "recording/outputs.h"

#include "util/exit_codes.h"

#include <cstdio>

void add_output_options(CLI::App &command, output_choice &choice, bool rows)
{
    CLI::Option *force = command.add_flag("--force", choice.force, "overwrite an output file that is there");
    if (rows)
        command.add_flag("--append", choice.append, "add to a CSV that is there, under the same header")
            ->excludes(force);
}

int check_distinct(const std::vector<named_file> &inputs, const std::vector<named_file> &outputs)
{
    // An empty reason means no clash so far. Inputs go in first, so that each output is held
    // against all of them, and the first clash ends the search.
    file_set files;
    std::string why;
    for (const named_file &input : inputs)
        if (!input.path.empty() && !files.add_input(input.path, input.what, &why))
            break;
    for (const named_file &output : outputs)
        if (why.empty() && !output.path.empty() && !files.add_output(output.path, output.what, &why))
            break;
    if (why.empty())
        return EXIT_DONE;
    fprintf(stderr, "vantrel: %s\n", why.c_str());
    return EXIT_OUTPUT;
}

int open_output(output_file *file, const named_file &output, const output_choice &choice, const std::string &header)
{
    // --force wins over --append. Without a header there are no rows to add to, so a plot that is
    // already there is refused under --append.
    when_exists mode = choice.force                       ? when_exists::overwrite
                       : choice.append && !header.empty() ? when_exists::append
                                                          : when_exists::refuse;
    std::string why;
    int code = file->open(output.path, mode, header, &why, output.what);
    if (code != EXIT_DONE)
        fprintf(stderr, "vantrel: %s\n", why.c_str());
    return code;
}

int check_series_files(const series_files &files)
{
    return check_distinct({}, {{files.csv, "the CSV"}, {files.plot, "the plot"}, {files.store, "the record store"}});
}

int open_series_files(const series_files &files, const output_choice &choice, const std::string &header,
                      output_file *csv, output_file *png)
{
    int code = open_output(csv, {files.csv, "the CSV"}, choice, header);
    if (code == EXIT_DONE && !files.plot.empty())
        code = open_output(png, {files.plot, "the plot"}, choice, "");
    // A command that cannot have its plot should not leave a new, empty CSV behind.
    if (code != EXIT_DONE)
        csv->discard();
    return code;
}

bool finish_rows(output_file *file, bool write_failed, const std::string &why, const char *row_name)
{
    // Closed even after a failed write; the write's reason is then the one told, as it came first.
    std::string closing;
    bool closed = file->close(&closing);
    if (!write_failed && closed)
        return true;
    long rows = file->rows();
    fprintf(stderr, "vantrel: %s; %ld %s%s on disk in %s\n", write_failed ? why.c_str() : closing.c_str(), rows,
            row_name, rows == 1 ? "" : "s", file->path().c_str());
    return false;
}
