#include "platform/linux/state_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/proc_reading.h"

namespace platform::linux_host {

std::string stateFolder(const char* xdgStateHome, const char* home) {
    if (xdgStateHome && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/orvex";
    if (home && home[0] == '/') return std::string(home) + "/.local/state/orvex";
    return {};
}

std::string settingsFile(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/orvex/orvex.conf";
    if (home && home[0] == '/') return std::string(home) + "/.config/orvex/orvex.conf";
    return {};
}

std::optional<std::string> settingsText(const char* xdgConfigHome, const char* home) {
    const std::string path = settingsFile(xdgConfigHome, home);
    if (path.empty()) return std::nullopt;
    return readSmallFile(AT_FDCWD, path.c_str(), 1u << 20);
}

std::optional<std::string> LiveStateStore::read(const std::string& name) {
    return readSmallFile(AT_FDCWD, (folder_ + "/" + name).c_str(), 1u << 20);
}

namespace {

// Every folder on the way, private to the user where it is made now.
bool makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

std::string LiveStateStore::write(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    auto failed = [&](const char* what) {
        return path + ": " + what + ": " + std::strerror(errno);
    };
    if (!makeFolders(folder_)) return failed("cannot make the folder");
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failed("cannot write");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = ENOSPC;
            std::string why = failed("cannot write");
            ::close(fd);
            ::unlink(temporary.c_str());
            return why;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::string why = failed("cannot write");
        ::unlink(temporary.c_str());
        return why;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = failed("cannot replace");
        ::unlink(temporary.c_str());
        return why;
    }
    return {};
}

void LiveStateStore::setAside(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    ::rename(path.c_str(), (path + ".corrupt").c_str());
}

}  // namespace platform::linux_host
