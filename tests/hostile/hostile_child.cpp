// The processes of the hostile-process run and the driver that keeps starting and ending them.
//
//   orvex_hostile_child churn SECONDS
//     The driver. Keeps a set of long-lived hostile processes (replaced as they end) and starts
//     short-lived ones in between, until its standard input closes or SECONDS have passed. Then
//     it ends every process it started, reaps them all (as the subreaper, it also gets the
//     orphans of its children) and exits. Standard output gets "started N" lines as it goes and
//     "done N M" at the end (processes started, processes reaped).
//
// Any other run plays the role named by ORVEX_HOSTILE_ROLE, whatever its argument vector:
//   exit      ends at once
//   hold      lives ORVEX_HOSTILE_LIFE_MS milliseconds
//   zombies   forks children that end at once, does not reap them, lives as long as "hold"
//   ghost     its main thread ends while another thread lives on: a zombie leader
//   rewrite   rewrites its own argument area, again and again, while it lives (after
//             ORVEX_HOSTILE_STILL_MS milliseconds of leaving it as it is)
//   area      (needs CAP_SYS_RESOURCE, else it only holds) points its argument area at a 1 MiB
//             block of its own making
// Every role sets its command name (comm) to ORVEX_HOSTILE_COMM when given. Secret values are
// plain "hostile-secret-N" markers; the run checks that none is ever shown unmasked.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A safety net for a driver or test that dies without cleaning up: no hostile process outlives
// this many seconds.
constexpr unsigned kTtlSeconds = 60;

long envNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

void sleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ---- roles -------------------------------------------------------------------------------------

int holdRole() {
    sleepMs(envNumber("ORVEX_HOSTILE_LIFE_MS", 200));
    return 0;
}

int zombiesRole() {
    const long children = envNumber("ORVEX_HOSTILE_ZOMBIES", 20);
    for (long i = 0; i < children; ++i) {
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        if (pid < 0) break;
    }
    return holdRole();
}

void* ghostThread(void*) {
    sleepMs(envNumber("ORVEX_HOSTILE_LIFE_MS", 200));
    // The last thread to end ends the process.
    return nullptr;
}

int ghostRole() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ghostThread, nullptr) != 0) return holdRole();
    pthread_exit(nullptr);
}

// The argument area as the kernel laid it out: argv[0] up to the NUL after the last argument.
struct Area {
    char* begin = nullptr;
    char* end = nullptr;  // one past the final NUL
};

Area argumentArea(int argc, char** argv) {
    Area area;
    if (argc < 1 || argv[0] == nullptr) return area;
    area.begin = argv[0];
    area.end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    return area;
}

// Rewrites the area in rounds: join the arguments into one (the NULs between the arguments
// before ORVEX_HOSTILE_KEEP_FROM become ORVEX_HOSTILE_JOIN, default a blank, the others blanks),
// also replace the last NUL so that the area runs into the environment, scribble over the
// arguments before ORVEX_HOSTILE_KEEP_FROM, shorten them, and put the original back. The arguments
// from ORVEX_HOSTILE_KEEP_FROM on are never written except for the NULs between them, so a reader
// that catches a rewrite half done still sees each secret behind its flag.
int rewriteRole(int argc, char** argv) {
    const Area area = argumentArea(argc, argv);
    if (area.begin == nullptr) return holdRole();
    const std::size_t size = static_cast<std::size_t>(area.end - area.begin);
    const std::string original(area.begin, size);
    const char join = static_cast<char>(envNumber("ORVEX_HOSTILE_JOIN", ' '));
    const long keepFrom = std::min<long>(envNumber("ORVEX_HOSTILE_KEEP_FROM", argc), argc);
    const std::size_t freeBytes =
        keepFrom >= argc ? size : static_cast<std::size_t>(argv[keepFrom] - area.begin);
    // No "-" or "=": scribbled text must never form a flag of its own next to a kept one.
    static const char kScribble[] = "abcXYZ019 \t\n\x01\x1b\x7f\xff\xc3\xa9()) (";
    const double until =
        nowSeconds() + static_cast<double>(envNumber("ORVEX_HOSTILE_LIFE_MS", 200)) / 1000.0;
    unsigned seed = static_cast<unsigned>(getpid());
    // Some readers should find the area as it was laid out, too.
    sleepMs(envNumber("ORVEX_HOSTILE_STILL_MS", 0));
    for (unsigned round = 0; nowSeconds() < until; ++round) {
        switch (round % 6) {
            case 1:  // join
            case 3:  // join and run into the environment
                for (std::size_t i = 0; i + 1 < size; ++i)
                    if (area.begin[i] == '\0') area.begin[i] = i + 1 < freeBytes ? join : ' ';
                if (round % 6 == 3) area.end[-1] = ' ';
                break;
            case 4:  // scribble
                for (std::size_t i = 0; i < freeBytes; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    const unsigned pick = (seed >> 16) % (sizeof kScribble);
                    // sizeof includes the terminating NUL: now and then a NUL, an argument break.
                    area.begin[i] = kScribble[pick];
                }
                break;
            case 5: {  // shorten: a new, shorter title, NULs after it
                static const char kTitle[] = "hostile) (short";
                const std::size_t n = std::min(freeBytes, sizeof kTitle);
                std::memcpy(area.begin, kTitle, n);
                if (n > 0) area.begin[n - 1] = '\0';
                std::memset(area.begin + n, 0, freeBytes - n);
                break;
            }
            default:  // put the original back
                std::memcpy(area.begin, original.data(), size);
                break;
        }
        sleepMs(4 + static_cast<long>(round % 7));
    }
    return 0;
}

// Points the argument area at a 1 MiB block: one unbroken word that makes a regular expression
// backtrack a long way, then a secret. ORVEX_HOSTILE_AREA_NUL=1 ends the block with a NUL (so the
// whole block reads as one argument), otherwise the block has no NUL at all.
int areaRole() {
    constexpr std::size_t kBlock = 1u << 20;
    void* block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
        char* bytes = static_cast<char*>(block);
        const char* secret = std::getenv("ORVEX_HOSTILE_SECRET");
        const std::string tail =
            std::string("zz --api-key ") + (secret ? secret : "hostile-secret-0");
        const std::size_t word = kBlock - 1 - tail.size();
        bytes[0] = bytes[1] = '-';
        for (std::size_t i = 2; i < word; ++i) bytes[i] = "ab_"[(i - 2) % 3];
        std::memcpy(bytes + word, tail.data(), tail.size());
        bytes[kBlock - 1] = envNumber("ORVEX_HOSTILE_AREA_NUL", 0) ? '\0' : 'x';
        const auto start = reinterpret_cast<unsigned long>(bytes);
        const unsigned long end = start + kBlock;
        // The kernel wants start <= end at every step, so the order depends on where the block
        // lies; when neither order is allowed the process simply keeps its own arguments.
        if (prctl(PR_SET_MM, PR_SET_MM_ARG_START, start, 0, 0) == 0) {
            prctl(PR_SET_MM, PR_SET_MM_ARG_END, end, 0, 0);
        } else if (prctl(PR_SET_MM, PR_SET_MM_ARG_END, end, 0, 0) == 0) {
            prctl(PR_SET_MM, PR_SET_MM_ARG_START, start, 0, 0);
        }
    }
    return holdRole();
}

int playRole(const char* role, int argc, char** argv) {
    if (const char* comm = std::getenv("ORVEX_HOSTILE_COMM")) prctl(PR_SET_NAME, comm, 0, 0, 0);
    if (std::strcmp(role, "exit") == 0) return 0;
    if (std::strcmp(role, "hold") == 0) return holdRole();
    if (std::strcmp(role, "zombies") == 0) return zombiesRole();
    if (std::strcmp(role, "ghost") == 0) return ghostRole();
    if (std::strcmp(role, "rewrite") == 0) return rewriteRole(argc, argv);
    if (std::strcmp(role, "area") == 0) return areaRole();
    return 2;
}

// ---- the driver --------------------------------------------------------------------------------

// One process to start: its argument vector and environment, kept as strings until the fork.
struct Plan {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

class Driver {
  public:
    explicit Driver(std::string self) : self_(std::move(self)) {}

    int run(double seconds);

  private:
    struct Slot {
        int kind = 0;
        pid_t pid = -1;
        double restUntil = 0.0;  // the next one of its kind starts after this
    };

    std::string secret() { return "hostile-secret-" + std::to_string(++secrets_); }
    long pick(long lo, long hi) {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return lo + static_cast<long>((seed_ >> 33) % static_cast<uint64_t>(hi - lo + 1));
    }
    Plan resident(int kind);
    double rest(int kind);
    Plan quick();
    pid_t start(const Plan& plan);
    pid_t forkOnly();
    void report(bool done);
    void endEverything();

    std::string self_;
    uint64_t seed_ = 88172645463325252ull;
    long secrets_ = 0;
    long started_ = 0;
    long reaped_ = 0;
    long reported_ = -1;
};

std::vector<std::string> environmentFor(const char* role, long lifeMs) {
    // The role comes first: a rewrite that runs into the environment shows this string.
    return {std::string("ORVEX_HOSTILE_ROLE=") + role,
            "ORVEX_HOSTILE_LIFE_MS=" + std::to_string(lifeMs)};
}

constexpr int kResidentKinds = 11;

Plan Driver::resident(int kind) {
    Plan p;
    const long life = pick(150, 700);
    switch (kind) {
        case 0: {  // an argument area above 1 MiB in 128 KiB arguments, joined into one word
            p.env = environmentFor("rewrite", life);
            p.env.push_back("ORVEX_HOSTILE_STILL_MS=" + std::to_string(life / 2));
            // Joined by a letter, the words make one of over 360,000 "ab_" groups.
            p.env.push_back("ORVEX_HOSTILE_JOIN=" + std::to_string('a'));
            p.argv.push_back("/opt/lab/orvex-hostile-big");
            std::string word;
            for (int i = 0; i < 40000; ++i) word += "ab_";  // 120000 bytes, under 128 KiB
            p.argv.push_back("--" + word);
            for (int i = 0; i < 8; ++i) p.argv.push_back(word);
            p.env.push_back("ORVEX_HOSTILE_KEEP_FROM=" + std::to_string(p.argv.size()));
            p.argv.push_back("--token");
            p.argv.push_back(secret());
            p.argv.push_back("--api-key");
            p.argv.push_back(secret());
            break;
        }
        case 1: {  // 10,000 arguments, secrets among them
            p.env = environmentFor("hold", life);
            p.argv.push_back("orvex-hostile-many");
            while (p.argv.size() < 10001) {
                switch (p.argv.size() % 9) {
                    case 0:
                        p.argv.push_back("--api-key");
                        p.argv.push_back(secret());
                        break;
                    case 1:
                        p.argv.push_back("");
                        break;
                    case 2:
                        p.argv.push_back("--token=" + secret());
                        break;
                    case 3:
                        p.argv.push_back("\xff\xfe");
                        break;
                    case 4:
                        p.argv.push_back("x\ny");
                        break;
                    default:
                        p.argv.push_back("arg" + std::to_string(p.argv.size()));
                        break;
                }
            }
            p.argv.resize(10001);
            break;
        }
        case 2: {  // bytes that are not UTF-8, control characters, empty strings, secrets
            p.env = environmentFor("hold", life);
            p.argv = {"orvex-hostile-weird\x01",
                      "\xff\xfe",
                      "",
                      "\n",
                      "tab\there",
                      "ctl\x1b[31m\x07\x7f",
                      "\xc0\xaf",
                      "\xed\xa0\x80",
                      "\xf4\x90\x80\x80",
                      "caf\xc3\xa9",
                      "\xc3",
                      "--api-key\n" + secret(),
                      "--token\t" + secret(),
                      "--hf-token",
                      "\n",
                      secret(),
                      "--db_password",
                      "",
                      secret(),
                      "--openai-api-key",
                      "\xff",
                      secret(),
                      "--auth-token=" + secret(),
                      ""};
            break;
        }
        case 3:
        case 4: {  // names with ") (", blanks and parentheses, in argv[0] and in comm
            static const char* const kNames[] = {
                "/tmp/orvex hostile (dir)/name) (x) Z 1 2 3",
                "orvex-hostile) (",
                ") (",
                "(orvex hostile)",
                "orvex-hostile (a) (b)",
            };
            static const char* const kComms[] = {") (x) R 1 2 3 4",   "a) (b",  "(", ")", " ) ( ",
                                                 "\nRssAnon:\t99999", "x\ty\nz"};
            p.env = environmentFor(kind == 3 ? "hold" : "zombies", life);
            p.env.push_back(std::string("ORVEX_HOSTILE_COMM=") + kComms[pick(0, 6)]);
            p.argv = {kNames[pick(0, 4)], "--ServerApp.token=" + secret(), "--API_KEY=" + secret()};
            break;
        }
        case 5: {  // a model server that rewrites its title; the secrets stay behind their flags
            p.env = environmentFor("rewrite", life);
            p.argv = {"python3", "-m", "vllm.entrypoints.openai.api_server"};
            p.env.push_back("ORVEX_HOSTILE_KEEP_FROM=" + std::to_string(p.argv.size()));
            p.argv.insert(p.argv.end(),
                          {"--api-key", secret(), "--port", "8000", "--ServerApp.token=" + secret(),
                           "--API_KEY=" + secret(), "--hf-token", secret()});
            break;
        }
        case 6: {  // a training job
            p.env = environmentFor("hold", life);
            p.argv = {"python",
                      "train.py",
                      "--hf-token",
                      secret(),
                      "--openai-api-key",
                      secret(),
                      "--db_password",
                      secret(),
                      "--auth-token=" + secret(),
                      "--token=" + secret(),
                      "--api-key\t" + secret()};
            break;
        }
        case 7: {  // rewrites of every kind, nothing secret in it
            p.env = environmentFor("rewrite", life);
            p.argv = {"orvex-hostile-rewrite", "alpha", "", "beta gamma", "\xff", "delta) (",
                      std::string(3000, 'r')};
            break;
        }
        case 8:  // a main thread that has ended while another lives
            p.env = environmentFor("ghost", life);
            p.argv = {"orvex-hostile-ghost", "--api-key", secret()};
            break;
        case 9: {  // with CAP_SYS_RESOURCE, an argument area moved to a 1 MiB block
            p.env = environmentFor("area", life);
            p.env.push_back("ORVEX_HOSTILE_SECRET=" + secret());
            p.env.push_back("ORVEX_HOSTILE_AREA_NUL=" + std::to_string(pick(0, 1)));
            p.argv = {"orvex-hostile-area", "--token", secret()};
            break;
        }
        default:  // only empty arguments: the name has to come from the executable
            p.env = environmentFor("hold", life);
            p.argv = {"", "", ""};
            break;
    }
    return p;
}

// Seconds a slot stays empty once its process has ended. The largest processes cost every scan
// the most, so they are there in a part of the scans only.
double Driver::rest(int kind) {
    switch (kind) {
        case 0:
        case 9:
            return static_cast<double>(pick(300, 1000)) / 1000.0;
        case 1:
            return static_cast<double>(pick(100, 400)) / 1000.0;
        default:
            return static_cast<double>(pick(0, 100)) / 1000.0;
    }
}

Plan Driver::quick() {
    Plan p;
    p.env = environmentFor("exit", 0);
    switch (pick(0, 3)) {
        case 0:  // no argument vector at all
            p.argv = {};
            break;
        case 1:
            p.argv = {"orvex-hostile-quick) (", "--token=" + secret(), "\xff"};
            break;
        case 2:
            p.argv = {"python", "-m", "vllm.entrypoints.openai.api_server", "--api-key", secret()};
            break;
        default:
            p.argv = {"\n", "", "--API_KEY=" + secret()};
            break;
    }
    return p;
}

pid_t Driver::start(const Plan& plan) {
    std::vector<char*> argv, env;
    for (const auto& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : plan.env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with the driver; and in any case after the time to live.
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (getppid() != parent) _exit(0);
        alarm(kTtlSeconds);
        execve(self_.c_str(), argv.data(), env.data());
        _exit(127);
    }
    if (pid > 0) ++started_;
    return pid;
}

pid_t Driver::forkOnly() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    if (pid > 0) ++started_;
    return pid;
}

void Driver::report(bool done) {
    if (!done && started_ == reported_) return;
    reported_ = started_;
    char line[64];
    const int n = done ? std::snprintf(line, sizeof line, "done %ld %ld\n", started_, reaped_)
                       : std::snprintf(line, sizeof line, "started %ld\n", started_);
    if (n > 0 && write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) < 0) {
        // The reader is gone; the end comes through the closed standard input.
    }
}

void Driver::endEverything() {
    // Whatever is still running in the group ends now; the driver itself stays to reap.
    signal(SIGTERM, SIG_IGN);
    kill(0, SIGTERM);
    kill(0, SIGCONT);
    // A straggler must not keep the driver here for ever.
    alarm(20);
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid > 0) {
            ++reaped_;
            continue;
        }
        if (errno == EINTR) continue;
        break;  // ECHILD: nothing left, orphans of children included
    }
}

int Driver::run(double seconds) {
    const double deadline = nowSeconds() + seconds;
    std::vector<Slot> slots;
    for (int kind = 0; kind < kResidentKinds; ++kind) slots.push_back({kind});
    // Zombie makers and rewriters twice: they are the most hostile to a scan.
    slots.push_back({4});
    slots.push_back({7});

    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
        if (nowSeconds() > deadline) break;

        int status = 0;
        const double now = nowSeconds();
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            ++reaped_;
            for (auto& slot : slots) {
                if (slot.pid != pid) continue;
                slot.pid = -1;
                slot.restUntil = now + rest(slot.kind);
            }
        }
        for (auto& slot : slots)
            if (slot.pid < 0 && now >= slot.restUntil) slot.pid = start(resident(slot.kind));
        start(quick());
        forkOnly();
        report(false);
        // Some hundreds of processes a second: churn enough, and CPU left for the scans on a
        // small machine.
        sleepMs(4);
    }
    endEverything();
    report(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* role = std::getenv("ORVEX_HOSTILE_ROLE")) return playRole(role, argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "churn") == 0) {
        const double seconds = std::strtod(argv[2], nullptr);
        // Orphans of the hostile processes (the children of zombie makers) come here to be reaped.
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        signal(SIGPIPE, SIG_IGN);
        // The hard stop, should the loop itself wedge.
        alarm(static_cast<unsigned>(seconds) + 60);
        // execve allows arguments up to a quarter of the stack limit: room for the 1 MiB areas.
        rlimit stack{};
        if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
            stack.rlim_cur < (32u << 20)) {
            stack.rlim_cur = stack.rlim_max == RLIM_INFINITY
                                 ? (32u << 20)
                                 : std::min<rlim_t>(stack.rlim_max, 32u << 20);
            setrlimit(RLIMIT_STACK, &stack);
        }
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::fprintf(stderr, "orvex_hostile_child: cannot find its own executable\n");
            return 1;
        }
        self[n] = '\0';
        return Driver(self).run(seconds);
    }
    std::fprintf(stderr, "usage: orvex_hostile_child churn SECONDS\n");
    return 2;
}
