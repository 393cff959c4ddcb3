// Runs Debian's python (ZT_PYTHON) as the interop peer of the codec tests:
// the script reads its input from stdin and writes its answer to stdout.
// Thread-safety: each call starts its own child process.
#pragma once

#include <string>
#include <vector>

// Runs `python3 -c script args...` with input on stdin; output receives stdout.
// Returns false (and output holds what arrived) when the child cannot start or
// does not exit with status 0.
bool RunPython(const std::string& script, const std::string& input, std::string& output,
               const std::vector<std::string>& args = {});
