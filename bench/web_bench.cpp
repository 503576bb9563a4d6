// The live view's server under load, without a meter: samples handed to the
// session as the sampling loop hands them, viewers on loopback sockets in a
// child process.
//   - from the end of a sample's last reading (the moment the session gets
//     it) to its event arriving at a viewer: median and 99th percentile,
//     with 1 and with 40 viewers;
//   - the server process's CPU time per sample (the session, the server's
//     threads and the hand-over), with 1 and with 40 viewers;
//   - its resident memory over a day's samples (86400 at one a second),
//     beside the size of the session's own data.
// Samples come faster than the meter gives them (one every 5 ms), so that a
// run takes seconds; each event is still one write to each viewer.
#include "web/live_session.h"
#include "web/web_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SAMPLES = 2000;
constexpr int SAMPLE_GAP_US = 5000;
constexpr int DAY = 86400;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu_seconds()
{
    rusage use;
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

long resident_kib()
{
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f != nullptr && fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    if (f != nullptr)
        fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

taken_sample a_sample(int i)
{
    char row[160];
    snprintf(row, sizeof row,
             "%d,2026-12-24T10:00:00.000+01:00,%d.000,7.012,ok,2026-12-24T10:00:00.300+01:00,%d.300,-123,ok,"
             "2026-12-24T10:00:00.600+01:00,%d.600,22,ok\n",
             i, i, i, i);
    return {"2026-12-24T10:00:00.000+01:00", static_cast<double>(i), 7.012, -123.0, 22.0, row};
}

// A viewer: reads the stream and notes when each sample's event arrived.
void view(int port, double *arrived, int count, std::atomic<int> *ready)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        _exit(1);
    const char request[] = "GET /api/events HTTP/1.1\r\nHost: bench\r\n\r\n";
    if (send(fd, request, sizeof request - 1, 0) < 0)
        _exit(1);
    std::string pending;
    char buffer[65536];
    int last = 0;
    bool counted = false;
    while (last < count) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        double at = now();
        if (!counted) {  // the stream's greeting: this viewer is in
            counted = true;
            ready->fetch_add(1);
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t id;
        while ((id = pending.find("id: ")) != std::string::npos) {
            size_t end = pending.find('\n', id);
            if (end == std::string::npos)
                break;
            last = atoi(pending.c_str() + id + 4);
            if (last >= 1 && last <= count)
                arrived[last - 1] = at;
            pending.erase(0, end + 1);
        }
    }
    close(fd);
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

// Samples with VIEWERS viewers: latency and CPU per sample.
void measure(int viewers)
{
    size_t cells = static_cast<size_t>(SAMPLES) * static_cast<size_t>(viewers + 1);
    size_t bytes = cells * sizeof(double) + sizeof(std::atomic<int>);
    void *shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    double *added = static_cast<double *>(shared);  // [SAMPLES], then [viewers][SAMPLES] arrivals
    auto *ready = new (added + cells) std::atomic<int>(0);
    live_session session("header\n", 1.0);
    web_server server(session, std::string(32, '0'));
    std::string why;
    if (!server.load_page(VANTREL_PAGE_DIR, CHART_JS_PATH, &why) || !server.bind({"127.0.0.1", 0}, &why)) {
        fprintf(stderr, "web_bench: %s\n", why.c_str());
        exit(1);
    }
    server.start();
    int port = server.port();
    pid_t child = fork();
    if (child == 0) {
        std::vector<std::thread> threads;
        for (int v = 0; v < viewers; v++)
            threads.emplace_back(view, port, added + SAMPLES * (v + 1), SAMPLES, ready);
        for (std::thread &t : threads)
            t.join();
        _exit(0);
    }
    // Every viewer's stream open: each begins with the next sample.
    while (ready->load() < viewers)
        usleep(10000);
    double cpu_before = cpu_seconds();
    for (int i = 0; i < SAMPLES; i++) {
        added[i] = now();
        session.add(a_sample(i));
        usleep(SAMPLE_GAP_US);
    }
    double cpu = cpu_seconds() - cpu_before;
    int status = 0;
    waitpid(child, &status, 0);
    server.stop();
    std::vector<double> latency;
    for (int v = 0; v < viewers; v++)
        for (int i = 0; i < SAMPLES; i++) {
            double at = added[SAMPLES * (v + 1) + i];
            if (at > 0)
                latency.push_back((at - added[i]) * 1e6);
        }
    printf("%-10d %12.0f %12.0f %14.1f %10zu/%zu\n", viewers, percentile(latency, 0.5), percentile(latency, 0.99),
           cpu / SAMPLES * 1e6, latency.size(), static_cast<size_t>(SAMPLES) * static_cast<size_t>(viewers));
    munmap(shared, bytes);
}

// A day's samples into one session, with no viewer: resident memory as it
// grows, beside the bytes of the samples themselves.
void memory_over_a_day()
{
    live_session session("header\n", 1.0);
    web_server server(session, std::string(32, '0'));
    std::string why;
    if (!server.load_page(VANTREL_PAGE_DIR, CHART_JS_PATH, &why) || !server.bind({"127.0.0.1", 0}, &why))
        exit(1);
    server.start();
    long start = resident_kib();
    double own = 0;
    printf("\n%-10s %14s %16s %14s\n", "samples", "resident KiB", "growth KiB", "samples' KiB");
    for (int i = 1; i <= DAY; i++) {
        taken_sample s = a_sample(i);
        own += static_cast<double>(sizeof(live_sample) + s.time.capacity() + s.csv_row.capacity());
        session.add(s);
        if (i % (DAY / 6) == 0)
            printf("%-10d %14ld %16ld %14.0f\n", i, resident_kib(), resident_kib() - start, own / 1024);
    }
    server.stop();
}

}  // namespace

int main()
{
    printf("%d samples, one every %d ms; latency from the sample handed over to its event at a viewer\n",
           SAMPLES, SAMPLE_GAP_US / 1000);
    printf("%-10s %12s %12s %14s %12s\n", "viewers", "median us", "p99 us", "CPU us/sample", "events");
    measure(1);
    measure(40);
    memory_over_a_day();
    return 0;
}
