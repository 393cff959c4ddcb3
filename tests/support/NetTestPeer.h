// Helpers for the network tests: free loopback ports, and the names the
// network tests know the shared child-process runner and scratch folder by.
// Thread-safety: each object is used by one test thread.
#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

namespace nettest {

// The child-process runner (and nettest::RunCommand) live in ChildProcess.h;
// this name stays for the network tests that use it.
using ::ChildProcess;

// A loopback port that was free a moment ago.
int FreePort();

// Older names, kept so tests written against them still build: the scratch
// folder is TempDir and the whole-file read TempDir::ReadFile.
class ScratchDir : public TempDir {
public:
    const std::string& Path() const { return path(); }
};
inline std::string ReadFile(const std::string& path) { return TempDir::ReadFile(path); }

}  // namespace nettest
