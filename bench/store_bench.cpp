// The record store under load: samples per second one writer stores (each
// its own transaction, synchronous to the disk) alone and with two readers
// querying the same file all the while, the readers' queries per second,
// and the file's size per thousand samples.
// vantrel-bench-store [FOLDER [SAMPLES]]: the file is made in FOLDER
// (default: the current folder, whose disk is what is measured) and removed.
#include "store/record_store.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

stored_sample sample_number(int64_t seq)
{
    stored_sample s;
    s.seq = seq;
    s.ml = NAN;
    s.calibrated_ph = NAN;
    const double values[STORED_CHANNELS] = {7.0 + 0.001 * double(seq % 1000), -120.0, 22.0};
    for (int c = 0; c < STORED_CHANNELS; c++)
        s.readings[c] = {values[c], "2026-03-02T09:15:00.123+01:00", double(seq) + 0.3 * c};
    return s;
}

off_t size_of(const std::string &path)
{
    struct stat about;
    return stat(path.c_str(), &about) == 0 ? about.st_size : 0;
}

struct run_result {
    double samples_per_second = 0;
    double queries_per_second = 0;  // per reader
};

// One session of `samples` samples; `readers` threads query the session's
// count and its latest samples meanwhile.
run_result run(const std::string &path, int samples, int readers)
{
    store_status why;
    auto writer = record_store::open(path, &why);
    int64_t session = 0;
    if (writer == nullptr || !writer->begin_session({"log", "bench", "", "", "", "", 0}, &session, &why)) {
        fprintf(stderr, "vantrel-bench-store: %s\n", why.sentence.c_str());
        exit(1);
    }
    std::atomic<bool> done{false};
    std::atomic<long> queries{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; r++)
        threads.emplace_back([&]() {
            store_status mine;
            auto reader = record_store::open_to_read(path, &mine);
            stored_session s;
            while (reader != nullptr && !done) {
                if (reader->session(session, &s, &mine))
                    queries++;
            }
        });
    auto start = clock_type::now();
    for (int seq = 1; seq <= samples; seq++)
        if (!writer->add_sample(session, sample_number(seq), &why)) {
            fprintf(stderr, "vantrel-bench-store: %s\n", why.sentence.c_str());
            exit(1);
        }
    double took = seconds_since(start);
    done = true;
    for (std::thread &t : threads)
        t.join();
    writer->end_session(session, &why);
    return {samples / took, readers > 0 ? double(queries) / readers / took : 0.0};
}

}  // namespace

int main(int argc, char **argv)
{
    std::string folder = argc > 1 ? argv[1] : ".";
    int samples = argc > 2 ? atoi(argv[2]) : 2000;
    if (samples < 1000) {
        fprintf(stderr, "usage: vantrel-bench-store [FOLDER [SAMPLES of 1000 at least]]\n");
        return 64;
    }
    std::string path = folder + "/vantrel-bench-store-" + std::to_string(getpid()) + ".db";
    run_result alone = run(path, samples, 0);
    unlink(path.c_str());
    run_result shared = run(path, samples, 2);
    // The size once the last connection has closed: the log folded into
    // the file.
    double per_thousand = double(size_of(path)) / samples * 1000.0;
    bool wal_left = size_of(path + "-wal") > 0;
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());

    printf("| item | figure |\n|---|---|\n");
    printf("| samples per second, one writer alone | %.0f |\n", alone.samples_per_second);
    printf("| samples per second, one writer and two readers | %.0f |\n", shared.samples_per_second);
    printf("| queries per second per reader meanwhile | %.0f |\n", shared.queries_per_second);
    printf("| file size per 1000 samples | %.0f kB |\n", per_thousand / 1000.0);
    if (wal_left)
        printf("(the write-ahead log was not folded in at close)\n");
    return 0;
}
