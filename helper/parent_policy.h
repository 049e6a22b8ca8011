// Which parent processes the helper works for.
//
// The helper reads its own settings from "ostrel-helper.json" in the folder of its executable (a
// file the parent cannot choose, unlike the command line or the environment):
//
//   {"teamIdentifier": "K7Q3VX9M2L",
//    "allowedParents": ["/opt/ostrel/bin/ostrel", "sha256:<64 hexadecimal digits>"]}
//
// "teamIdentifier" (10 characters; the built-in value below when absent) is the code-signing team
// a parent must carry on a platform with code signing. Linux has none, so there the parent's
// executable must be on "allowedParents": named by its path exactly as the kernel shows it, or by
// the SHA-256 digest of its contents. Without the file, or with one that is malformed, a symbolic
// link or writable by group or others, no parent is allowed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/platform/process.h"

namespace ostrel {

inline constexpr char kBuiltInTeamIdentifier[] = "K7Q3VX9M2L";

struct ParentPolicy {
    std::string teamIdentifier = kBuiltInTeamIdentifier;
    std::vector<std::string> allowedPaths;
    std::vector<std::string> allowedDigests;  // lower-case hexadecimal
};

// The settings next to the helper's executable; none when they allow no parent.
std::optional<ParentPolicy> loadParentPolicy();

// True when the process is one the policy allows: its team identifier where the platform has code
// signing, its executable otherwise.
bool parentIsAllowed(const ProcessHandle& parent, const ParentPolicy& policy);

}  // namespace ostrel
