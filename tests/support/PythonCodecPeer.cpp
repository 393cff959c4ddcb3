/*
 * Hands the script to the interpreter as a "-c" argument and leaves the child's stderr on the
 * test's own, so Python tracebacks show up there.
 */
#include "support/PythonCodecPeer.h"

#include "support/ChildProcess.h"

bool RunPython(const std::string& script, const std::string& input, std::string& output,
               const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {ZT_PYTHON, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.stderrTo = ChildOptions::Stderr::kInherit;
    return RunProgram(argv, input, output, options);
}
