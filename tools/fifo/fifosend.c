/*
 * fifosend: writes a short text into a named FIFO on the unit's Linux.
 *
 *   fifosend <fifo path> <text>
 *
 * Creates the FIFO when it is missing and never blocks. Prints "OK" on
 * standard output, or "Error:arguments" / "Error:<errno>" on standard error,
 * never with a line break; the exit status is always 0, so callers judge the
 * outcome by the output alone. Stands alone: no project library.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Peers on the unit exchange short texts; a longer one is cut. */
#define FIFOSEND_MAX_TEXT 100

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("Error:arguments", stderr);
        return 0;
    }
    const char *path = argv[1];
    const char *text = argv[2];

    if (mkfifo(path, 0002) != 0 && errno != EEXIST) {
        fprintf(stderr, "Error:%d", errno);
        return 0;
    }

    /* Opening both ends succeeds even when no reader has the FIFO open. */
    int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "Error:%d", errno);
        return 0;
    }

    size_t length = 0;
    while (length < FIFOSEND_MAX_TEXT && text[length] != '\0')
        ++length;

    if (length > 0) {
        /* A full FIFO refuses the whole write (EAGAIN); that is a failure the
         * caller must see, not an "OK" for a text that never arrived. */
        ssize_t written = write(fd, text, length);
        if (written < 0) {
            int error = errno;
            close(fd);
            fprintf(stderr, "Error:%d", error);
            return 0;
        }
    }

    close(fd);
    fputs("OK", stdout);
    return 0;
}
