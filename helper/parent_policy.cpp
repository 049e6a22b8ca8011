// Which parent processes the helper works for.
#include "helper/parent_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

// Builds the list of accepted parents from a JSON file beside the helper's own executable and
// checks a process against it. loadParentPolicy locates the file, gets its bytes from
// readSettingsFile and turns them into a ParentPolicy, which parentIsAllowed later compares with a
// process. One bad entry rejects the whole file, so a caller gets a fully checked policy or none.
std::optional<std::string> readSettingsFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_NONBLOCK
    // keeps a FIFO at this path from stalling the open before the S_ISREG test can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    // Whoever may change this file chooses the helper's parents.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
        st.st_size < (1 << 20)) {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        ssize_t n = 0;
        // A read may return fewer bytes than asked, so each round continues at offset done. End of
        // file or an error stops the loop early, and the size test below then gives none instead
        // of a truncated text.
        while (done < bytes.size() && (n = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0)
            done += static_cast<size_t>(n);
        if (done == bytes.size()) text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

bool isHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::optional<ParentPolicy> loadParentPolicy() {
    std::string path = ownExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    path.erase(slash + 1).append("ostrel-helper.json");
    const std::optional<std::string> text = readSettingsFile(path);
    if (!text) return std::nullopt;
    // With exceptions switched off, malformed JSON comes back as a discarded value instead of
    // being thrown.
    const nlohmann::json settings = nlohmann::json::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return std::nullopt;

    ParentPolicy policy;
    if (const auto team = settings.find("teamIdentifier"); team != settings.end()) {
        if (!team->is_string() || team->get<std::string>().size() != 10) return std::nullopt;
        policy.teamIdentifier = team->get<std::string>();
    }
    const auto parents = settings.find("allowedParents");
    if (parents == settings.end() || !parents->is_array()) return std::nullopt;
    for (const nlohmann::json& entry : *parents) {
        if (!entry.is_string()) return std::nullopt;
        std::string text = entry.get<std::string>();
        if (text.rfind("sha256:", 0) == 0) {
            text.erase(0, 7);
            // isHexDigest accepts only a-f, and digests are later compared as plain text, so
            // "AB..." is stored as "ab...".
            std::transform(text.begin(), text.end(), text.begin(),
                           [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
            if (!isHexDigest(text)) return std::nullopt;
            policy.allowedDigests.push_back(std::move(text));
        } else if (!text.empty() && text[0] == '/') {
            policy.allowedPaths.push_back(std::move(text));
        } else {
            return std::nullopt;
        }
    }
    return policy;
}

bool parentIsAllowed(const ProcessHandle& parent, const ParentPolicy& policy) {
    if (platformHasCodeSigning()) {
        const std::optional<std::string> team = codeSigningTeamIdentifier(parent);
        return team && *team == policy.teamIdentifier;
    }
    // The executable is hashed only when the policy lists digests.
    const std::optional<ExecutableImage> image = processExecutable(parent, !policy.allowedDigests.empty());
    if (!image) return false;
    const auto& paths = policy.allowedPaths;
    if (std::find(paths.begin(), paths.end(), image->path) != paths.end()) return true;
    const auto& digests = policy.allowedDigests;
    return image->sha256 && std::find(digests.begin(), digests.end(), *image->sha256) != digests.end();
}

}  // namespace ostrel
