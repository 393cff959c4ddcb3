// Helpers for the network tests: free loopback ports, and the name the
// network tests know the shared child-process runner by.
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

}  // namespace nettest
