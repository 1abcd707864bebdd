/* A model server's stand-in for the memory-parts benchmark: maps the whole FILE, reads every
 * page of it, holds a few MB of its own, then waits until killed or until its parent goes.
 *   mapped_holder FILE [ANY ...]    (the script gives it a model server's argv[0] and -m FILE) */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const char *path = argv[1];
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-m") == 0) path = argv[i + 1];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size <= 0) return 2;
    const size_t bytes = (size_t)info.st_size;
    const volatile unsigned char *area = mmap(NULL, bytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (area == MAP_FAILED) return 2;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    unsigned sum = 0;
    for (size_t at = 0; at < bytes; at += page) sum += area[at];
    char *own = malloc(8u << 20);
    if (own) memset(own, (int)(sum & 0x7f) | 1, 8u << 20);
    for (;;) pause();
}
