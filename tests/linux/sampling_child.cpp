// A process the live-host tests start with a chosen argument vector.
//   ... hold MB ...   maps and touches MB megabytes, writes "ready\n", then waits for stdin to
//   close
//   ... fds ...       prints the numbers of its open descriptors, one a line
// The mode is the first argument equal to "hold" or "fds", so argv[0] and other arguments are free.
#include <dirent.h>
#include <sys/mman.h>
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

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "hold") == 0)
            return hold(i + 1 < argc ? std::atol(argv[i + 1]) : 0);
        if (std::strcmp(argv[i], "fds") == 0) return listFds();
    }
    return 1;
}
