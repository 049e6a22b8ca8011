// POSIX implementation of the confined file reader.
#include "varne-core/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace varne {

namespace {

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool is_within(std::string_view root, std::string_view path) {
    if (path.size() <= root.size() || !path.starts_with(root)) return false;
    return root.ends_with('/') || path[root.size()] == '/';
}

// Opens the already resolved path (which has no symbolic links) one component at a time from
// the root, refusing any component that has become a link since it was resolved. O_NONBLOCK
// keeps a FIFO from blocking the open. Returns -1 on any failure.
int open_resolved_below(std::string_view root, std::string_view rest) {
    int dir = ::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (true) {
        std::size_t slash = rest.find('/');
        std::string component(rest.substr(0, slash));
        bool last = slash == std::string_view::npos;
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        int next = ::openat(dir, component.c_str(), flags);
        ::close(dir);
        if (next < 0 || last) return next;
        dir = next;
        rest = rest.substr(slash + 1);
    }
}

}  // namespace

std::optional<std::string> canonical_directory(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<std::string> resolved = real_path(std::string(path));
    if (!resolved) return std::nullopt;
    struct stat st {};
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return resolved;
}

std::optional<std::string> read_file_under_root(std::string_view canonical_root, std::string_view relative,
                                                std::size_t max_bytes) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
    std::string joined(canonical_root);
    if (!joined.ends_with('/')) joined.push_back('/');
    joined.append(relative);
    std::optional<std::string> resolved = real_path(joined);
    if (!resolved || !is_within(canonical_root, *resolved)) return std::nullopt;

    int fd = open_resolved_below(canonical_root, std::string_view(*resolved).substr(canonical_root.size()));
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= max_bytes) {
        std::string data;
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        bool failed = false;
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (!failed) {
            data.resize(got);  // a file that shrank while being read
            out = std::move(data);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace varne
