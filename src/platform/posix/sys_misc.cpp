// POSIX sleep, rights and process end.
#include "posix.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

void PlatSleep(u32 milliseconds) {
    struct timespec left;
    left.tv_sec = (time_t)(milliseconds / 1000);
    left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

int PlatIsAdmin() { return geteuid() == 0; }

void PlatSayCancelled() {
    static const char Line[] = "Cancelled\n";
    ssize_t written = write(2, Line, sizeof Line - 1);
    (void)written;
}

void PlatExit(int code) {
    // The module writes unbuffered, but the terminal interface may have used
    // stdio for its prompts.
    fflush(nullptr);
    _exit(code);
}
