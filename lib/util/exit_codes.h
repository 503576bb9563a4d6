// Every exit code of the host program, in one table: --help prints it, and
// the manual page (doc/vantrel.1, EXIT STATUS) and the README list the same
// codes with the same numbers (the tests exit_codes_documented_* compare
// them). Codes 10 to 16 are those of a serial device given with --port: the
// doors stop with the first three, probe ends with the first problem found
// in their order.
//
// Numbers by concern, each a row below when it is used: 17 electrode,
// 18-19 output files, 20 and 25 the meter's lock, 26 the meter gone
// silent, 21-24 the chemistry, 30-34 the record store, 40-44 the web
// page, 50-56 MQTT.
#pragma once

constexpr int EXIT_DONE = 0;
constexpr int EXIT_MISMATCH = 1;        // check found a fault
constexpr int EXIT_NO_DOOR = 2;         // no door to a meter line (doors/door.h stops with it)
constexpr int EXIT_NO_LIBRARY = 3;
constexpr int EXIT_NO_ENTRY_POINT = 4;
constexpr int EXIT_USAGE = 5;           // unknown command, option or value
constexpr int EXIT_OUTPUT = 6;          // a CSV or plot could not be written
constexpr int EXIT_NO_VALUE = 7;        // a series, titration or buffer without a usable reading
constexpr int EXIT_INTERRUPTED = 8;     // a series of -n N cut short
constexpr int EXIT_INPUT = 9;           // analyze: a CSV that cannot be read or holds no titration; no such record
constexpr int EXIT_PORT_NO_DEVICE = 10;      // no such file
constexpr int EXIT_PORT_NO_PERMISSION = 11;  // no read-write permission on the device
constexpr int EXIT_PORT_NOT_SERIAL = 12;     // not a character device, not a terminal
constexpr int EXIT_PORT_BUSY = 13;           // probe: open in another program (a warning)
constexpr int EXIT_PORT_SILENT = 14;         // probe: nothing came back
constexpr int EXIT_PORT_LATE = 15;           // probe: the reply came after the driver's read
constexpr int EXIT_PORT_UNUSABLE = 16;       // probe: replies the driver cannot convert
constexpr int EXIT_ELECTRODE_REPLACE = 17;   // electrode: the verdict asks for a new electrode
constexpr int EXIT_PORT_OK = EXIT_DONE;      // probe: every channel gives a usable value
constexpr int EXIT_OUTPUT_EXISTS = 18;       // an output file is there already (no --force, --append)
constexpr int EXIT_OUTPUT_LOCKED = 19;       // an output file is being written by another program
constexpr int EXIT_METER_BUSY = 20;          // another program held the meter past --lock-timeout
constexpr int EXIT_AMBIGUOUS_CSV = 21;       // analyze: decimal commas between comma separators
constexpr int EXIT_NO_CONCENTRATION = 22;    // titrate, analyze: no such point for the concentration
constexpr int EXIT_UNKNOWN_BUFFER = 23;      // electrode: a buffer in no table
constexpr int EXIT_LOCK_FOLDER = 25;         // the folder of the meter's lock files cannot be used
constexpr int EXIT_METER_SILENT = 26;        // the meter stopped answering during a run (some readings had a value)
// The record store (--db, history, export, report): the file is left as
// it was, or keeps every record written before the failure.
constexpr int EXIT_STORE_NOT_OURS = 30;      // not an SQLite file, or another program's
constexpr int EXIT_STORE_NEWER = 31;         // written by a newer version of vantrel
constexpr int EXIT_STORE_UNWRITABLE = 32;    // cannot be created, opened or written
constexpr int EXIT_STORE_BUSY = 33;          // held by another writer past the wait
constexpr int EXIT_STORE_FULL = 34;          // the disk is full
// publish and serve --class: the broker and the access to it.
constexpr int EXIT_BROKER_UNREACHABLE = 50;     // no broker at the URL at start; samples unsent at the end
constexpr int EXIT_BROKER_LOGIN = 51;           // user name or password refused, or wanted
constexpr int EXIT_BROKER_NOT_AUTHORISED = 52;  // not allowed to publish on the bench's topics
constexpr int EXIT_BROKER_URL = 53;             // the URL, bench or lab name cannot be used
constexpr int EXIT_BROKER_FILE = 54;            // the credentials or CA file cannot be used
constexpr int EXIT_BROKER_DROPPED = 55;         // publish: samples not kept, the queue being full
constexpr int EXIT_BROKER_BENCH_LIVE = 56;      // the bench's name is live already, another publisher's
// No private mount namespace could be made for --port: no door.
constexpr int EXIT_PORT_NO_DOOR = EXIT_NO_DOOR;
// serve (in the x86-64 build, which has the front-ends).
constexpr int EXIT_SERVE_CANNOT_LISTEN = 40;  // the address is taken or not one of this machine's
constexpr int EXIT_SERVE_NO_PAGE = 41;        // the page's files or Chart.js cannot be read
constexpr int EXIT_SERVE_NO_TOKEN = 42;       // the kernel gave no random bytes for the control token
// run and simulate pass on the exit status of their command; as a shell
// does, 127 when there is no such command and 126 when it cannot be run.
constexpr int EXIT_COMMAND_NOT_RUNNABLE = 126;
constexpr int EXIT_COMMAND_NOT_FOUND = 127;

struct exit_code_row {
    int code;
    const char *meaning;
};

inline constexpr exit_code_row EXIT_CODES[] = {
    {EXIT_DONE, "done"},
    {EXIT_MISMATCH, "check found a fault"},
    {EXIT_NO_DOOR, "no meter line: neither --port DEVICE nor --real-port given, and no door in place"},
    {EXIT_NO_LIBRARY, "the library could not be loaded"},
    {EXIT_NO_ENTRY_POINT, "the library lacks an entry point"},
    {EXIT_USAGE, "unknown command, option or value"},
    {EXIT_OUTPUT, "a CSV file or plot could not be written, or gnuplot failed"},
    {EXIT_NO_VALUE, "read, log, titrate, serve, publish: not a single reading gave a value; electrode: fewer than "
                    "two buffers read"},
    {EXIT_INTERRUPTED, "log: interrupted before -n samples were taken (the CSV holds those taken)"},
    {EXIT_INPUT, "analyze: the CSV cannot be read or holds no volume and pH; history, export, report, "
                 "--calibrated: no such record store, session or saved calibration"},
    {EXIT_PORT_NO_DEVICE, "--port, probe: no such device"},
    {EXIT_PORT_NO_PERMISSION, "--port, probe: no read-write permission on the device"},
    {EXIT_PORT_NOT_SERIAL, "--port, probe: not a serial line (not a character device or not a terminal)"},
    {EXIT_PORT_BUSY, "probe: the device is open in another program"},
    {EXIT_PORT_SILENT, "probe: the meter is silent"},
    {EXIT_PORT_LATE, "probe: the reply came after the 200 ms the driver waits"},
    {EXIT_PORT_UNUSABLE, "probe: replies the driver cannot use"},
    {EXIT_ELECTRODE_REPLACE, "electrode: the electrode is poor; clean it and check again, else replace it"},
    {EXIT_OUTPUT_EXISTS, "an output file exists already (give --force to overwrite it, --append to add to it)"},
    {EXIT_OUTPUT_LOCKED, "an output file is being written by another program (named with its process id)"},
    {EXIT_METER_BUSY, "another program held the meter past --lock-timeout (the message names it)"},
    {EXIT_AMBIGUOUS_CSV, "analyze: decimal commas between comma separators, which cannot be told apart"},
    {EXIT_NO_CONCENTRATION, "titrate, analyze: --use-point or --protons names a point that was not found"},
    {EXIT_UNKNOWN_BUFFER, "electrode: a buffer in no table of the tool (--uncorrected-buffer to take it as it is)"},
    {EXIT_LOCK_FOLDER, "the folder of the meter's lock files (/run/lock, or VANTREL_LOCK_DIR) cannot be used"},
    {EXIT_METER_SILENT, "log, titrate, serve, publish: the meter did not answer for a while (every sample taken is "
                        "written; those readings have no value)"},
    {EXIT_STORE_NOT_OURS, "--db: not a record store of vantrel (not an SQLite file, or another program's)"},
    {EXIT_STORE_NEWER, "--db: a record store of a newer version of vantrel"},
    {EXIT_STORE_UNWRITABLE, "--db: the record store cannot be created, opened or written"},
    {EXIT_STORE_BUSY, "--db: the record store is held by another writer past the wait"},
    {EXIT_STORE_FULL, "--db: the disk of the record store is full (what was written before is kept)"},
    {EXIT_SERVE_CANNOT_LISTEN, "serve: cannot listen on the address (taken, or not one of this machine's)"},
    {EXIT_SERVE_NO_PAGE, "serve: the page's files or Chart.js cannot be read"},
    {EXIT_SERVE_NO_TOKEN, "serve: no random bytes from the kernel for the control token"},
    {EXIT_BROKER_UNREACHABLE,
     "publish, serve --class: no broker answers at the URL at the start (or TLS with it failed); publish: "
     "samples are unsent at the end"},
    {EXIT_BROKER_LOGIN, "publish, serve --class: the broker refused the user name or password, or wants them"},
    {EXIT_BROKER_NOT_AUTHORISED, "publish: the broker does not let this user publish on the bench's topics"},
    {EXIT_BROKER_URL, "publish, serve --class: the broker URL, the bench or the lab name cannot be used"},
    {EXIT_BROKER_FILE, "publish, serve --class: the credentials file or the CA file cannot be used"},
    {EXIT_BROKER_DROPPED, "publish: samples were not kept, the queue of unsent samples being full (--queue-limit)"},
    {EXIT_BROKER_BENCH_LIVE, "publish: another publisher is live on the broker under the same bench name"},
    {EXIT_COMMAND_NOT_RUNNABLE, "run, simulate: the command cannot be run"},
    {EXIT_COMMAND_NOT_FOUND, "run, simulate: no such command"},
};
