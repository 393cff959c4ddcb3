// Child process for the settings-file crash tests.
//   IniFile_crash_helper <path> kill-at <n>: saves the "new" contents and
//     kills itself (SIGKILL) just before the n-th file-system change; exits
//     0 when the save finished, 3 when it failed.
//   IniFile_crash_helper <path> loop: saves generation after generation,
//     printing "saved <i>" after each, until it is killed.
#include "IniFile.h"

#include "platform/Env.h"
#include "support/FaultEnv.h"
#include "support/IniCrashContent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string path = argv[1];
    if (std::strcmp(argv[2], "kill-at") == 0 && argc == 4) {
        IniFile ini;
        ini.Load(path);
        FillIniGeneration(ini, "new");
        FaultEnv env;
        zt::ScopedDefaultEnv scope(&env);
        env.KillAt(std::atoi(argv[3]));
        return ini.Save() ? 0 : 3;
    }
    if (std::strcmp(argv[2], "loop") == 0) {
        IniFile ini;
        ini.Load(path);
        for (int i = 1;; i++) {
            FillIniGeneration(ini, "gen" + std::to_string(i));
            if (!ini.Save())
                return 3;
            std::printf("saved %d\n", i);
            std::fflush(stdout);
        }
    }
    return 2;
}
