/*
 * fiforecv: prints what waits in a named FIFO on the unit's Linux.
 *
 *   fiforecv <fifo path>
 *
 * Creates the FIFO when it is missing, reads once without blocking and
 * prints what came, with no line break. Errors go to standard error as
 * "Error:arguments" or "Error:<errno>"; the exit status is always 0.
 * An empty FIFO prints nothing. Stands alone: no project library.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define FIFORECV_MAX_READ 1000

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("Error:arguments", stderr);
        return 0;
    }
    const char *path = argv[1];

    if (mkfifo(path, 0002) != 0 && errno != EEXIST) {
        fprintf(stderr, "Error:%d", errno);
        return 0;
    }

    int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "Error:%d", errno);
        return 0;
    }

    char buffer[1024];
    ssize_t received = read(fd, buffer, FIFORECV_MAX_READ);
    if (received > 0) {
        buffer[received] = '\0';
        printf("%s", buffer);
    }

    close(fd);
    return 0;
}
