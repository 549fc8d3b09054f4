/* The start-up floor: a static program that does the least an installer of
   one small file must do, make a folder and write one 1 KiB file into it.
   scripts/bench.sh times the self-extractor's start beside it. */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static char data[1024];
    char path[4096];
    const char* folder = argc > 1 ? argv[1] : "floor";
    size_t n = strlen(folder);
    if (n + 9 >= sizeof path) return 2;
    mkdir(folder, 0777);
    memcpy(path, folder, n);
    memcpy(path + n, "/one.bin", 9);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    int ok = write(fd, data, sizeof data) == (ssize_t)sizeof data;
    return close(fd) == 0 && ok ? 0 : 1;
}
