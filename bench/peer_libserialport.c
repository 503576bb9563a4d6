/* The reading as a user would write it with libserialport: open the line,
 * set raw 9600 8N1, wait 100 ms, send the pH command, wait 100 ms twice,
 * read once, close. Prints one tab-separated line per transaction.
 *
 *     peer_libserialport N
 */
#include <libserialport.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#define PORT "/dev/ttyS0"
#define STEP_WAIT_US (100 * 1000)
#define RECEIVE_BUFFER_SIZE 4096

#define MAX_TRANSACTIONS 100

static const char COMMAND[] = "?RD pH\r";

struct sample {
    long long wall, cpu;
    char field[6];
};

/* /dev/ttyS0 is the pseudo-terminal named by VANTREL_PTY, by device number:
 * pty slaves have majors 136 to 143. */
static int door_in_place(void)
{
    const char *pty = getenv("VANTREL_PTY");
    struct stat serial, slave;
    if (pty == NULL || stat(PORT, &serial) != 0 || stat(pty, &slave) != 0)
        return 0;
    return S_ISCHR(serial.st_mode) && serial.st_rdev == slave.st_rdev &&
           major(serial.st_rdev) >= 136 && major(serial.st_rdev) <= 143;
}

static long long clock_ns(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void configure(struct sp_port *port)
{
    struct sp_port_config *config;
    sp_new_config(&config);
    sp_set_config_baudrate(config, 9600);
    sp_set_config_bits(config, 8);
    sp_set_config_parity(config, SP_PARITY_NONE);
    sp_set_config_stopbits(config, 1);
    sp_set_config_flowcontrol(config, SP_FLOWCONTROL_NONE);
    sp_set_config(port, config);
    sp_free_config(config);
}

static int transaction(char *reply)
{
    struct sp_port *port;
    if (sp_get_port_by_name(PORT, &port) != SP_OK)
        return -1;
    sp_open(port, SP_MODE_READ_WRITE);
    configure(port);
    usleep(STEP_WAIT_US);
    sp_nonblocking_write(port, COMMAND, strlen(COMMAND));
    usleep(STEP_WAIT_US);
    usleep(STEP_WAIT_US);
    int received = sp_nonblocking_read(port, reply, RECEIVE_BUFFER_SIZE);
    sp_close(port);
    sp_free_port(port);
    return received;
}

int main(int argc, char **argv)
{
    if (!door_in_place()) {
        fprintf(stderr, "refusing to open %s: no pseudo-terminal door in place\n", PORT);
        return 2;
    }
    int count = argc == 2 ? atoi(argv[1]) : 0;
    if (count < 0 || count > MAX_TRANSACTIONS)
        count = MAX_TRANSACTIONS;
    static char reply[RECEIVE_BUFFER_SIZE + 1];
    static struct sample samples[MAX_TRANSACTIONS];
    for (int k = 0; k < count; k++) {
        long long wall = clock_ns(CLOCK_MONOTONIC), cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
        int received = transaction(reply);
        samples[k].cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu;
        samples[k].wall = clock_ns(CLOCK_MONOTONIC) - wall;
        reply[received > 9 ? 9 : (received < 0 ? 0 : received)] = '\0';
        strcpy(samples[k].field, received > 4 ? reply + 4 : "");
    }
    /* Printed only after the last transaction, out of the way of its calls. */
    for (int k = 0; k < count; k++)
        printf("peer\tlibserialport\t%lld\t%lld\t%s\n", samples[k].wall, samples[k].cpu,
               samples[k].field);
    return 0;
}
