// A process the live-host tests start with a chosen argument vector.
//   ... hold MB ...   maps and touches MB megabytes, writes "ready\n", then waits for stdin to
//   close
//   ... fds ...       prints the numbers of its open descriptors, one a line
//   ... retitle ...   writes "ready\n", then takes one command a line on stdin and answers
//                     "ok\n": "title TEXT" writes TEXT over its argument area (the short name
//                     stays), "name TEXT" sets the short name, "grow MB" touches MB more
//   ... mapfile PATH  maps the whole file and reads every page of it, writes "ready\n", then
//                     waits for stdin to close
//   ... shm PATH MB N maps MB megabytes of shared memory at PATH (removed once mapped), touches
//                     it, starts N children that read every page of it, writes "ready\n" once
//                     they have, then waits for stdin to close (and so do the children)
// The mode is the first argument equal to one of these, so argv[0] and other arguments are free.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int hold(long megabytes) {
    const size_t bytes = static_cast<size_t>(megabytes) << 20;
    if (bytes > 0) {
        void* area =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return 2;
        // Non-zero bytes, so every page is really backed.
        std::memset(area, 0x5a, bytes);
    }
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 3;
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

void waitForStdinToClose() {
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
}

// Reads one byte of every page, so each is mapped into this process (reads through a volatile
// pointer are never left out).
unsigned readEveryPage(const volatile unsigned char* area, size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned sum = 0;
    for (size_t at = 0; at < bytes; at += page) sum += area[at];
    return sum;
}

int mapFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) return 2;
    const size_t bytes = static_cast<size_t>(info.st_size);
    void* area = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (area == MAP_FAILED) return 2;
    (void)readEveryPage(static_cast<const unsigned char*>(area), bytes);
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 3;
    waitForStdinToClose();
    return 0;
}

int shareMemory(const char* path, long megabytes, int children) {
    const size_t bytes = static_cast<size_t>(megabytes) << 20;
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return 2;
    const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    void* area =
        sized ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    unlink(path);  // the mapping keeps the memory; nothing is left behind
    if (area == MAP_FAILED) return 2;
    std::memset(area, 0x5a, bytes);
    int done[2];
    if (pipe(done) != 0) return 2;
    for (int i = 0; i < children; ++i) {
        const pid_t pid = fork();
        if (pid < 0) return 2;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            (void)readEveryPage(static_cast<const unsigned char*>(area), bytes);
            if (write(done[1], "x", 1) != 1) _exit(3);
            waitForStdinToClose();
            _exit(0);
        }
    }
    for (int i = 0; i < children; ++i) {
        char c;
        if (read(done[0], &c, 1) != 1) return 3;
    }
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 3;
    waitForStdinToClose();
    while (wait(nullptr) > 0) {
    }
    return 0;
}

int listFds() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 2;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        std::printf("%s\n", entry->d_name);
    }
    closedir(dir);
    return 0;
}

// What a title-setting library does: the new title over the old arguments, NUL-padded.
int retitle(int argc, char** argv) {
    char* area = argv[0];
    char* areaEnd = argv[argc - 1] + std::strlen(argv[argc - 1]);
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 3;
    char line[4096];
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, line + used, sizeof line - 1 - used);
        if (n <= 0) return 0;
        used += static_cast<std::size_t>(n);
        char* end;
        while ((end = static_cast<char*>(std::memchr(line, '\n', used))) != nullptr) {
            *end = '\0';
            if (std::strncmp(line, "title ", 6) == 0) {
                const std::size_t room = static_cast<std::size_t>(areaEnd - area);
                std::memset(area, 0, room);
                std::strncpy(area, line + 6, room);
            } else if (std::strncmp(line, "name ", 5) == 0) {
                prctl(PR_SET_NAME, line + 5, 0, 0, 0);
            } else if (std::strncmp(line, "grow ", 5) == 0) {
                const size_t bytes = static_cast<size_t>(std::atol(line + 5)) << 20;
                void* more = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (more == MAP_FAILED) return 2;
                std::memset(more, 0x5a, bytes);
            }
            if (write(STDOUT_FILENO, "ok\n", 3) != 3) return 3;
            const std::size_t rest = used - static_cast<std::size_t>(end + 1 - line);
            std::memmove(line, end + 1, rest);
            used = rest;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "hold") == 0)
            return hold(i + 1 < argc ? std::atol(argv[i + 1]) : 0);
        if (std::strcmp(argv[i], "fds") == 0) return listFds();
        if (std::strcmp(argv[i], "retitle") == 0) return retitle(argc, argv);
        if (std::strcmp(argv[i], "mapfile") == 0 && i + 1 < argc) return mapFile(argv[i + 1]);
        if (std::strcmp(argv[i], "shm") == 0 && i + 3 < argc)
            return shareMemory(argv[i + 1], std::atol(argv[i + 2]), std::atoi(argv[i + 3]));
    }
    return 1;
}
