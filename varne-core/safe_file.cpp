// POSIX implementation of the confined file reader.
#include "varne-core/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
// the root, refusing any component that has become a link since it was resolved. The last
// component is opened only when it is a regular file, so no device is ever opened, and with
// O_NONBLOCK, so a FIFO swapped in after that test cannot block the open either. Returns -1 on
// any failure.
int open_resolved_below(std::string_view root, std::string_view rest) {
    int dir = ::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (true) {
        std::size_t slash = rest.find('/');
        std::string component(rest.substr(0, slash));
        bool last = slash == std::string_view::npos;
        struct stat st {};
        if (last &&
            (::fstatat(dir, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))) {
            ::close(dir);
            return -1;
        }
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        int next = ::openat(dir, component.c_str(), flags);
        ::close(dir);
        if (next < 0 || last) return next;
        dir = next;
        rest = rest.substr(slash + 1);
    }
}

// A relative path that names nothing above its start: not absolute, no ".." component.
bool is_confined_relative_path(std::string_view path) noexcept {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    while (true) {
        const std::size_t slash = path.find('/');
        if (path.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// Reads the whole regular file open at fd, refusing one above max_bytes.
template <class Buffer>
std::optional<Buffer> read_regular_file(int fd, std::size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > max_bytes)
        return std::nullopt;
    Buffer data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);  // a file that shrank while being read
    return data;
}

template <class Buffer>
std::optional<Buffer> read_under_root(std::string_view canonical_root, std::string_view relative,
                                      std::size_t max_bytes) {
    if (!is_confined_relative_path(relative)) return std::nullopt;
    std::string joined(canonical_root);
    if (!joined.ends_with('/')) joined.push_back('/');
    joined.append(relative);
    std::optional<std::string> resolved = real_path(joined);
    if (!resolved || !is_within(canonical_root, *resolved)) return std::nullopt;

    int fd = open_resolved_below(canonical_root, std::string_view(*resolved).substr(canonical_root.size()));
    if (fd < 0) return std::nullopt;
    std::optional<Buffer> out = read_regular_file<Buffer>(fd, max_bytes);
    ::close(fd);
    return out;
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
    return read_under_root<std::string>(canonical_root, relative, max_bytes);
}

std::optional<Bytes> read_file_bytes_under_root(std::string_view canonical_root, std::string_view relative,
                                                std::size_t max_bytes) {
    return read_under_root<Bytes>(canonical_root, relative, max_bytes);
}

}  // namespace varne
