#include "platform/linux/service_bus.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "platform/linux/posix.h"

namespace platform::linux_host {

namespace {

using Clock = std::chrono::steady_clock;
using platform::ServiceManagerKind;

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// An error filled in by a call, freed when it goes.
struct BusError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without a C compound literal
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    bool is(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
    std::string text(int rc) const {
        if (error.message && error.message[0] != '\0') return error.message;
        return errnoText(-rc);
    }
};

uint64_t microsecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // Zero means "the default" to sd-bus, so a spent deadline still waits a microsecond.
    return left.count() > 0 ? static_cast<uint64_t>(left.count()) : 1;
}

bool passed(Clock::time_point deadline) {
    return Clock::now() >= deadline;
}

// A connection that is a direct line to the manager (its private socket) carries no senders
// and needs no subscription for the manager's signals.
struct Connection {
    Bus bus;
    bool direct = false;
};

// The user manager's private socket, when it is the person's own.
std::optional<Connection> connectPrivate(Clock::time_point deadline) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    const std::string socket = std::string(runtime) + "/systemd/private";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return std::nullopt;
    Bus bus(raw);
    if (sd_bus_set_address(raw, ("unix:path=" + socket).c_str()) < 0 || sd_bus_start(raw) < 0)
        return std::nullopt;
    sd_bus_set_method_call_timeout(raw, microsecondsLeft(deadline));
    return Connection{std::move(bus), true};
}

// The user manager on the session bus, else (with `privateFirst`, or when there is no session
// bus) on its private socket; the machine's manager on the system bus. The session bus comes
// first for a connection kept between scans: the private socket carries every signal of the
// manager, unasked, and a kept connection would have to read them all. Absent when nothing
// answers the connection attempt; the attempt itself cannot block.
std::optional<Connection> connect(ServiceManagerKind kind, bool interactive,
                                  Clock::time_point deadline, bool privateFirst = false) {
    sd_bus* raw = nullptr;
    if (kind == ServiceManagerKind::user) {
        if (privateFirst)
            if (auto direct = connectPrivate(deadline)) return direct;
        if (sd_bus_open_user(&raw) < 0) {
            if (privateFirst) return std::nullopt;
            return connectPrivate(deadline);
        }
    } else {
        if (sd_bus_open_system(&raw) < 0) return std::nullopt;
    }
    Bus bus(raw);
    // Implicit calls (the greeting, match rules) keep the same deadline as ours.
    sd_bus_set_method_call_timeout(raw, microsecondsLeft(deadline));
    if (interactive) sd_bus_set_allow_interactive_authorization(raw, 1);
    return Connection{std::move(bus), false};
}

// Calls sent together and answered in any order: one wait for all of them instead of one per
// call. Every reply, error or not, lands in its entry; a connection lost or a deadline passed
// leaves the rest without one.
class Batch {
  public:
    explicit Batch(sd_bus* bus) : bus_(bus) {}

    // Index of the call, or -1 when it could not be sent.
    int getProperty(const std::string& path, const char* interface, const char* property,
                    Clock::time_point deadline) {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus_, &raw, kDestination, path.c_str(), kProperties,
                                           "Get") < 0)
            return fail();
        Message call(raw);
        if (sd_bus_message_append(raw, "ss", interface, property) < 0) return fail();
        return send(raw, deadline);
    }

    // A call that cannot even be sent (the connection broke) fails the whole batch: what it was
    // to read would otherwise be taken from an earlier scan.
    int send(sd_bus_message* call, Clock::time_point deadline) {
        auto entry = std::make_unique<Entry>();
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_async(bus_, &slot, call, &Batch::onReply, entry.get(),
                              microsecondsLeft(deadline)) < 0)
            return fail();
        entry->slot.reset(slot);
        entries_.push_back(std::move(entry));
        return static_cast<int>(entries_.size()) - 1;
    }

    // Waits for every reply; false when the connection failed or the deadline passed first.
    bool wait(Clock::time_point deadline) {
        if (failed_) return false;
        for (;;) {
            if (std::all_of(entries_.begin(), entries_.end(),
                            [](const auto& e) { return e->answered; }))
                return std::none_of(entries_.begin(), entries_.end(),
                                    [](const auto& e) { return lostAnswer(e->reply.get()); });
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) return false;
            if (r > 0) continue;
            if (passed(deadline)) return false;
            if (sd_bus_wait(bus_, microsecondsLeft(deadline)) < 0) return false;
        }
    }

    // The reply of call i when it was an answer and not an error.
    sd_bus_message* reply(int i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= entries_.size()) return nullptr;
        const auto& e = entries_[static_cast<std::size_t>(i)];
        if (!e->reply || sd_bus_message_is_method_error(e->reply.get(), nullptr)) return nullptr;
        return e->reply.get();
    }

    int calls() const { return static_cast<int>(entries_.size()); }

    // Whether call i was answered with the named error.
    bool failedWith(int i, const char* name) const {
        if (i < 0 || static_cast<std::size_t>(i) >= entries_.size()) return false;
        sd_bus_message* answer = entries_[static_cast<std::size_t>(i)]->reply.get();
        return answer && sd_bus_message_is_method_error(answer, name) > 0;
    }

  private:
    struct Entry {
        Slot slot;  // unreferencing it cancels a call still out
        Message reply;
        bool answered = false;
    };

    // An error that says nothing of the object asked: no answer came (the connection dropped,
    // the deadline passed, the manager left the bus). Only a unit unloaded since the listing
    // answers for itself, with an unknown object.
    static bool lostAnswer(sd_bus_message* reply) {
        if (!reply || !sd_bus_message_is_method_error(reply, nullptr)) return false;
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        return !(sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.UnknownObject") ||
                 sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.UnknownInterface") ||
                 sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.UnknownProperty"));
    }

    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* entry = static_cast<Entry*>(userdata);
        entry->reply.reset(sd_bus_message_ref(message));
        entry->answered = true;
        return 0;
    }

    int fail() {
        failed_ = true;
        return -1;
    }

    sd_bus* bus_;
    std::vector<std::unique_ptr<Entry>> entries_;
    bool failed_ = false;
};

std::optional<std::string> readStringVariant(sd_bus_message* reply) {
    const char* text = nullptr;
    if (!reply || sd_bus_message_read(reply, "v", "s", &text) < 0 || !text) return std::nullopt;
    return std::string(text);
}

std::optional<uint32_t> readUint32Variant(sd_bus_message* reply) {
    uint32_t value = 0;
    if (!reply || sd_bus_message_read(reply, "v", "u", &value) < 0) return std::nullopt;
    return value;
}

std::optional<uint64_t> readUint64Variant(sd_bus_message* reply) {
    uint64_t value = 0;
    if (!reply || sd_bus_message_read(reply, "v", "t", &value) < 0) return std::nullopt;
    return value;
}

// The program of the first command of an ExecStart list: its path, else its first argument.
std::optional<std::string> readExecStartProgram(sd_bus_message* reply) {
    if (!reply) return std::nullopt;
    if (sd_bus_message_enter_container(reply, 'v', "a(sasbttttuii)") < 0) return std::nullopt;
    if (sd_bus_message_enter_container(reply, 'a', "(sasbttttuii)") < 0) return std::nullopt;
    const int inside = sd_bus_message_enter_container(reply, 'r', "sasbttttuii");
    if (inside < 0) return std::nullopt;
    if (inside == 0) return std::string();  // no ExecStart at all
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "s", &path) < 0) return std::nullopt;
    char** argv = nullptr;
    if (sd_bus_message_read_strv(reply, &argv) < 0) return std::nullopt;
    std::string program = path ? path : "";
    if (program.empty() && argv && argv[0]) program = argv[0];
    for (char** a = argv; a && *a; ++a) std::free(*a);
    std::free(argv);
    return program;
}

bool isRunningState(const std::string& state) {
    return state == "active" || state == "activating" || state == "reloading";
}

// A unit on its way down still has its processes until its stop commands have run.
bool mayHaveProcesses(const std::string& state) {
    return isRunningState(state) || state == "deactivating";
}

}  // namespace

// One manager: its scan connection and what is known of its units between scans. The fields
// that change only when the manager reloads are kept until it reloads; the main pid is read
// afresh every scan, the control group again whenever the main pid changed.
struct SystemdBus::Manager {
    ServiceManagerKind kind;
    std::optional<Connection> connection;
    struct Known {
        std::string description;  // a unit made anew under the same name says so here
        platform::ServiceUnit unit;
        // The caller's verdict and the state it was given for: asked again only when the state
        // changes, as it is judged on fields that otherwise change only with a reload.
        std::optional<bool> wanted;
        std::string wantedFor;
    };

    static bool isWanted(Known& known, const std::string& activeState,
                         const std::function<bool(const platform::ServiceUnit&)>& wanted) {
        if (known.wanted && known.wantedFor == activeState) return *known.wanted;
        platform::ServiceUnit probe = known.unit;
        probe.activeState = activeState;
        probe.mainPid = 0;
        probe.controlGroup.clear();
        known.wanted = wanted(probe);
        known.wantedFor = activeState;
        return *known.wanted;
    }
    std::map<std::string, Known> known;
    std::optional<uint64_t> loadStamp;
    // The session bus answered without the manager on it (a session bus of its own, not the
    // user's): its private socket is tried first from then on.
    bool privateFirst = false;
    QueryCost cost;

    explicit Manager(ServiceManagerKind k) : kind(k) {}

    void forget() {
        connection.reset();
        known.clear();
        loadStamp.reset();
    }

    std::vector<platform::ServiceUnit> scan(
        const std::function<bool(const platform::ServiceUnit&)>& wanted,
        const std::function<void(ServiceManagerKind)>& afterListing) {
        cost = {};
        const auto started = Clock::now();
        const auto deadline = started + platform::kUnitQueryDeadline;
        auto units = query(wanted, afterListing, deadline);
        cost.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        // A manager that failed mid-way is asked again from scratch next time.
        if (!units) {
            forget();
            return {};
        }
        return std::move(*units);
    }

    using Wanted = std::function<bool(const platform::ServiceUnit&)>;

    // A loaded service as the listing gives it.
    struct Listed {
        std::string name, description, activeState, path;
    };
    // Which call of the property batch answers each field of a listed unit; -1 when not asked.
    struct Reads {
        int unitFile = -1, unitFileState = -1, execStart = -1, restart = -1;
        int mainPid = -1, controlGroup = -1;
    };
    // The rows of one scan, and those of them whose control group must be read again.
    struct Rows {
        std::vector<platform::ServiceUnit> units;
        std::vector<std::size_t> staleGroups;  // indexes into units
        std::vector<std::string> stalePaths;   // their object paths
    };

    // The phases of a scan: connect, list, forget what left, read properties, make the rows,
    // read the control groups that changed. Each answers nothing when the manager stopped
    // answering, and the scan then fails as a whole.
    std::optional<std::vector<platform::ServiceUnit>> query(
        const Wanted& wanted, const std::function<void(ServiceManagerKind)>& afterListing,
        Clock::time_point deadline) {
        sd_bus* bus = connectForScan(deadline);
        if (!bus) return std::nullopt;
        auto listed = listUnits(bus, deadline);
        if (!listed) return std::nullopt;
        if (afterListing) afterListing(kind);
        forgetUnlisted(*listed);

        Batch batch(bus);
        const std::vector<Reads> reads = askProperties(batch, *listed, wanted, deadline);
        cost.calls += batch.calls();
        if (!batch.wait(deadline)) return std::nullopt;

        Rows rows = makeRows(batch, reads, *listed, wanted);
        if (!readStaleGroups(bus, rows, deadline)) return std::nullopt;
        return std::move(rows.units);
    }

    // The kept connection while it is open, else a new one.
    sd_bus* connectForScan(Clock::time_point deadline) {
        if (connection && sd_bus_is_open(connection->bus.get()) <= 0) forget();
        if (!connection) connection = connect(kind, false, deadline, privateFirst);
        return connection ? connection->bus.get() : nullptr;
    }

    // The loaded services, with the manager's load stamp read alongside: a reload may have
    // changed every unit's settings, so what is known goes when the stamp moved.
    std::optional<std::vector<Listed>> listUnits(sd_bus* bus, Clock::time_point deadline) {
        Batch batch(bus);
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus, &raw, kDestination, kManagerPath, kManagerInterface,
                                           "ListUnitsByPatterns") < 0)
            return std::nullopt;
        Message call(raw);
        char* noStates[] = {nullptr};
        char services[] = "*.service";
        char* patterns[] = {services, nullptr};
        if (sd_bus_message_append_strv(raw, noStates) < 0 ||
            sd_bus_message_append_strv(raw, patterns) < 0)
            return std::nullopt;
        const int list = batch.send(raw, deadline);
        const int stamp = batch.getProperty(kManagerPath, kManagerInterface,
                                            "UnitsLoadTimestampMonotonic", deadline);
        cost.calls += batch.calls();
        if (list < 0) return std::nullopt;
        const bool answered = batch.wait(deadline);
        if (kind == ServiceManagerKind::user && !connection->direct &&
            (batch.failedWith(list, "org.freedesktop.DBus.Error.ServiceUnknown") ||
             batch.failedWith(list, "org.freedesktop.DBus.Error.NameHasNoOwner")))
            privateFirst = true;
        sd_bus_message* reply = batch.reply(list);
        if (!answered || !reply) return std::nullopt;

        const auto loaded = readUint64Variant(batch.reply(stamp));
        if (loaded != loadStamp) known.clear();
        loadStamp = loaded;

        if (sd_bus_message_enter_container(reply, 'a', "(ssssssouso)") < 0) return std::nullopt;
        std::vector<Listed> listed;
        const char *name = nullptr, *description = nullptr, *loadState = nullptr,
                   *activeState = nullptr, *subState = nullptr, *following = nullptr,
                   *path = nullptr, *jobType = nullptr, *jobPath = nullptr;
        uint32_t jobId = 0;
        int r = 0;
        while ((r = sd_bus_message_read(reply, "(ssssssouso)", &name, &description, &loadState,
                                        &activeState, &subState, &following, &path, &jobId,
                                        &jobType, &jobPath)) > 0) {
            if (std::string_view(loadState) != "loaded") continue;
            listed.push_back({name, description, activeState, path});
        }
        if (r < 0) return std::nullopt;
        return listed;
    }

    // Units gone from the listing are forgotten, so a unit made again under the same name is
    // read afresh.
    void forgetUnlisted(const std::vector<Listed>& listed) {
        std::map<std::string, Known> kept;
        for (const Listed& l : listed) {
            auto it = known.find(l.name);
            if (it != known.end() && it->second.description == l.description)
                kept.emplace(l.name, std::move(it->second));
        }
        known = std::move(kept);
    }

    // New units: every field at once. Known units the caller wants and that run: the main pid
    // (the control group follows where the main pid changed).
    std::vector<Reads> askProperties(Batch& batch, const std::vector<Listed>& listed,
                                     const Wanted& wanted, Clock::time_point deadline) {
        std::vector<Reads> reads(listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const Listed& l = listed[i];
            const bool running = mayHaveProcesses(l.activeState);
            auto it = known.find(l.name);
            if (it == known.end()) {
                reads[i].unitFile =
                    batch.getProperty(l.path, kUnitInterface, "FragmentPath", deadline);
                reads[i].unitFileState =
                    batch.getProperty(l.path, kUnitInterface, "UnitFileState", deadline);
                reads[i].execStart =
                    batch.getProperty(l.path, kServiceInterface, "ExecStart", deadline);
                reads[i].restart =
                    batch.getProperty(l.path, kServiceInterface, "Restart", deadline);
                if (running) {
                    reads[i].mainPid =
                        batch.getProperty(l.path, kServiceInterface, "MainPID", deadline);
                    reads[i].controlGroup =
                        batch.getProperty(l.path, kServiceInterface, "ControlGroup", deadline);
                }
            } else if (running) {
                if (isWanted(it->second, l.activeState, wanted))
                    reads[i].mainPid =
                        batch.getProperty(l.path, kServiceInterface, "MainPID", deadline);
            }
        }
        return reads;
    }

    // The answers folded into what is known, and the rows the caller wants.
    Rows makeRows(const Batch& batch, const std::vector<Reads>& reads,
                  const std::vector<Listed>& listed, const Wanted& wanted) {
        Rows rows;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const Listed& l = listed[i];
            const bool running = mayHaveProcesses(l.activeState);
            auto it = known.find(l.name);
            if (it == known.end()) {
                platform::ServiceUnit unit;
                unit.manager = kind;
                unit.name = l.name;
                auto unitFile = readStringVariant(batch.reply(reads[i].unitFile));
                auto unitFileState = readStringVariant(batch.reply(reads[i].unitFileState));
                auto program = readExecStartProgram(batch.reply(reads[i].execStart));
                auto restart = readStringVariant(batch.reply(reads[i].restart));
                // A unit unloaded since the listing answers no properties: left out.
                if (!unitFile || !program || !restart) continue;
                unit.unitFile = *unitFile;
                unit.unitFileState = unitFileState.value_or(std::string());
                unit.program = *program;
                unit.restart = *restart;
                it = known.emplace(l.name, Known{l.description, unit, std::nullopt, {}}).first;
                if (running) {
                    it->second.unit.mainPid =
                        readUint32Variant(batch.reply(reads[i].mainPid)).value_or(0);
                    it->second.unit.controlGroup =
                        readStringVariant(batch.reply(reads[i].controlGroup)).value_or("");
                }
            }
            bool groupStale = false;
            if (running && reads[i].mainPid >= 0 && reads[i].controlGroup < 0) {
                const auto read = readUint32Variant(batch.reply(reads[i].mainPid));
                // Unloaded since the listing.
                if (!read) continue;
                const uint32_t pid = *read;
                groupStale = pid != it->second.unit.mainPid || pid == 0 ||
                             it->second.unit.controlGroup.empty();
                it->second.unit.mainPid = pid;
            }
            platform::ServiceUnit& unit = it->second.unit;
            unit.activeState = l.activeState;
            if (!running) {
                unit.mainPid = 0;
                unit.controlGroup.clear();
            }
            if (!isWanted(it->second, l.activeState, wanted)) continue;
            if (groupStale) {
                rows.staleGroups.push_back(rows.units.size());
                rows.stalePaths.push_back(l.path);
            }
            rows.units.push_back(unit);
        }
        return rows;
    }

    // The control groups of the rows whose main pid changed, into the rows and what is known.
    bool readStaleGroups(sd_bus* bus, Rows& rows, Clock::time_point deadline) {
        if (rows.staleGroups.empty()) return true;
        Batch groups(bus);
        std::vector<int> calls;
        for (const std::string& path : rows.stalePaths)
            calls.push_back(groups.getProperty(path, kServiceInterface, "ControlGroup", deadline));
        cost.calls += groups.calls();
        if (!groups.wait(deadline)) return false;
        for (std::size_t k = 0; k < rows.staleGroups.size(); ++k) {
            platform::ServiceUnit& unit = rows.units[rows.staleGroups[k]];
            unit.controlGroup = readStringVariant(groups.reply(calls[k])).value_or("");
            known[unit.name].unit.controlGroup = unit.controlGroup;
        }
        return true;
    }
};

SystemdBus::SystemdBus()
    : user_(std::make_unique<Manager>(ServiceManagerKind::user)),
      system_(std::make_unique<Manager>(ServiceManagerKind::system)) {}

SystemdBus::~SystemdBus() = default;

std::vector<platform::ServiceUnit> SystemdBus::serviceUnits(
    const std::function<bool(const platform::ServiceUnit&)>& wanted) {
    std::lock_guard lock(mutex_);
    std::vector<platform::ServiceUnit> units = user_->scan(wanted, afterListingForTesting);
    std::vector<platform::ServiceUnit> machine = system_->scan(wanted, afterListingForTesting);
    units.insert(units.end(), std::make_move_iterator(machine.begin()),
                 std::make_move_iterator(machine.end()));
    return units;
}

SystemdBus::QueryCost SystemdBus::lastQueryCost(ServiceManagerKind manager) const {
    std::lock_guard lock(mutex_);
    return manager == ServiceManagerKind::user ? user_->cost : system_->cost;
}

namespace {

// The unit's object and its state; the object path is empty when the manager does not hold the
// unit loaded.
struct UnitState {
    std::string path;
    std::string activeState;
};

std::optional<UnitState> unitState(sd_bus* bus, const std::string& unit, Clock::time_point deadline,
                                   std::string& error) {
    BusError e;
    sd_bus_message* raw = nullptr;
    sd_bus_set_method_call_timeout(bus, microsecondsLeft(deadline));
    int r = sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "GetUnit",
                               &e.error, &raw, "s", unit.c_str());
    Message reply(raw);
    if (r < 0) {
        if (e.is("org.freedesktop.systemd1.NoSuchUnit")) return UnitState{};
        error = e.text(r);
        return std::nullopt;
    }
    const char* path = nullptr;
    if (sd_bus_message_read(raw, "o", &path) < 0 || !path) {
        error = "The service manager answered in a form this program does not read";
        return std::nullopt;
    }
    BusError e2;
    char* state = nullptr;
    sd_bus_set_method_call_timeout(bus, microsecondsLeft(deadline));
    r = sd_bus_get_property_string(bus, kDestination, path, kUnitInterface, "ActiveState",
                                   &e2.error, &state);
    if (r < 0) {
        // Unloaded between the two calls: as good as not loaded.
        if (e2.is("org.freedesktop.DBus.Error.UnknownObject")) return UnitState{};
        error = e2.text(r);
        return std::nullopt;
    }
    UnitState out{path, state ? state : ""};
    std::free(state);
    return out;
}

// A job's end as the manager announces it.
struct JobWatch {
    std::map<std::string, std::string> results;  // job path -> result
};

int onJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* watch = static_cast<JobWatch*>(userdata);
    uint32_t id = 0;
    const char *job = nullptr, *unit = nullptr, *result = nullptr;
    if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0 && job && result)
        watch->results[job] = result;
    return 0;
}

// The answer to the call that queues the job.
struct QueueReply {
    bool arrived = false;
    std::string error;
    std::string job;
};

int onQueued(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* reply = static_cast<QueueReply*>(userdata);
    reply->arrived = true;
    if (const sd_bus_error* e = sd_bus_message_get_error(message)) {
        reply->error = e->message && e->message[0] != '\0' ? e->message : e->name;
        return 0;
    }
    const char* job = nullptr;
    if (sd_bus_message_read(message, "o", &job) < 0 || !job)
        reply->error = "The service manager answered in a form this program does not read";
    else
        reply->job = job;
    return 0;
}

// How a wait on the command's connection ended.
enum class Waited { done, cancelled, timedOut, busGone };

// Slices short enough that a cancelled wait ends at once as far as a person can tell.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Reads the connection until `done` holds, the deadline passes or the wait is cancelled.
template <typename Done>
Waited waitOnBus(sd_bus* bus, Clock::time_point deadline, const std::atomic<bool>& cancelled,
                 Done done) {
    for (;;) {
        if (done()) return Waited::done;
        if (cancelled) return Waited::cancelled;
        const int p = sd_bus_process(bus, nullptr);
        if (p < 0) return Waited::busGone;
        if (p > 0) continue;
        if (passed(deadline)) return Waited::timedOut;
        sd_bus_wait(bus, std::min<uint64_t>(microsecondsLeft(deadline),
                                            std::chrono::microseconds(kWaitSlice).count()));
    }
}

// A connection of the command's own, following the manager's job signals: they are asked for
// on it alone and end with it.
struct CommandConnection {
    Connection connection;
    JobWatch watch;
    Slot match;
};

std::unique_ptr<CommandConnection> openCommandConnection(ServiceManagerKind manager,
                                                         Clock::time_point deadline,
                                                         std::string& error) {
    auto connection = connect(manager, manager == ServiceManagerKind::system, deadline);
    if (!connection) {
        error = manager == ServiceManagerKind::user
                    ? "The systemd user manager cannot be reached"
                    : "The systemd system manager cannot be reached";
        return nullptr;
    }
    auto out = std::make_unique<CommandConnection>();
    out->connection = std::move(*connection);
    sd_bus* bus = out->connection.bus.get();
    sd_bus_slot* rawSlot = nullptr;
    if (sd_bus_match_signal(bus, &rawSlot, out->connection.direct ? nullptr : kDestination,
                            kManagerPath, kManagerInterface, "JobRemoved", onJobRemoved,
                            &out->watch) < 0) {
        error = "The service manager's job signals cannot be followed";
        return nullptr;
    }
    out->match.reset(rawSlot);
    if (!out->connection.direct) {
        // The manager sends job signals to the bus only while someone subscribed.
        BusError e;
        sd_bus_set_method_call_timeout(bus, microsecondsLeft(deadline));
        sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "Subscribe",
                           &e.error, nullptr, "");
    }
    return out;
}

// Whether the unit already is where the command puts it, so that no job is to run.
bool alreadyThere(const platform::UnitJobOutcome& outcome, platform::UnitCommand command) {
    if (!outcome.stateBefore) return false;
    const std::string& state = *outcome.stateBefore;
    if (command == platform::UnitCommand::stop) return state == "inactive" || state == "failed";
    return isRunningState(state);
}

std::string waitText(Waited waited, const char* what) {
    switch (waited) {
        case Waited::cancelled:
            return std::string("The wait for the ") + what + " was given up";
        case Waited::timedOut:
            return std::string("The ") + what + " did not end within " +
                   std::to_string(platform::kUnitCommandDeadline.count()) + " s";
        case Waited::busGone:
            return std::string("The service manager went away before the ") + what + " ended";
        case Waited::done:
            break;
    }
    return {};
}

// Queues the stop or start job (the machine's manager may first ask for a password); answers
// the job's path, or empty with the error said.
std::string queueJob(sd_bus* bus, const std::string& unit, platform::UnitCommand command,
                     Clock::time_point deadline, const std::atomic<bool>& cancelled,
                     std::string& error) {
    QueueReply reply;
    sd_bus_slot* rawSlot = nullptr;
    sd_bus_set_method_call_timeout(bus, microsecondsLeft(deadline));
    const int r =
        sd_bus_call_method_async(bus, &rawSlot, kDestination, kManagerPath, kManagerInterface,
                                 command == platform::UnitCommand::stop ? "StopUnit" : "StartUnit",
                                 onQueued, &reply, "ss", unit.c_str(), "replace");
    if (r < 0) {
        error = errnoText(-r);
        return {};
    }
    // The slot goes before the reply it writes to.
    Slot call(rawSlot);
    const Waited waited = waitOnBus(bus, deadline, cancelled, [&] { return reply.arrived; });
    if (waited != Waited::done) {
        error = waitText(waited, "call");
        return {};
    }
    error = reply.error;
    return reply.job;
}

}  // namespace

void SystemdBus::cancelCommands() {
    commandsCancelled_ = true;
}

platform::UnitJobOutcome SystemdBus::runUnitCommand(ServiceManagerKind manager,
                                                    const std::string& unit,
                                                    platform::UnitCommand command) {
    platform::UnitJobOutcome outcome;
    if (commandsCancelled_) {
        outcome.error = waitText(Waited::cancelled, "job");
        return outcome;
    }
    const auto deadline = Clock::now() + platform::kUnitCommandDeadline;
    std::unique_ptr<CommandConnection> line =
        openCommandConnection(manager, deadline, outcome.error);
    if (!line) return outcome;
    sd_bus* bus = line->connection.bus.get();

    const auto before = unitState(bus, unit, deadline, outcome.error);
    if (!before) return outcome;
    if (!before->path.empty()) outcome.stateBefore = before->activeState;
    if (alreadyThere(outcome, command)) return outcome;

    const std::string job =
        queueJob(bus, unit, command, deadline, commandsCancelled_, outcome.error);
    if (job.empty()) return outcome;

    const Waited waited = waitOnBus(bus, deadline, commandsCancelled_,
                                    [&] { return line->watch.results.count(job) > 0; });
    if (waited != Waited::done) {
        // The job stays with the manager, which carries it out whether or not we wait.
        outcome.error = waitText(waited, "job");
        return outcome;
    }
    outcome.result = line->watch.results[job];

    std::string ignored;
    const auto after = unitState(bus, unit, deadline, ignored);
    outcome.stateAfter = after && !after->path.empty() ? after->activeState : "inactive";
    return outcome;
}

}  // namespace platform::linux_host
