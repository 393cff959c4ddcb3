#include "support/XvfbDisplay.h"

#include <signal.h>

#include <cstdlib>
#include <vector>

XvfbDisplay::~XvfbDisplay()
{
    if (m_objServer.IsRunning()) {
        m_objServer.Signal(SIGTERM);
        m_objServer.Wait(10000);
        if (m_bHadDisplay)
            setenv("DISPLAY", m_strOldDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
}

bool XvfbDisplay::Start(int width, int height, int ms)
{
    if (m_objServer.IsRunning())
        return false;
    const char* old = getenv("DISPLAY");
    m_bHadDisplay = old != nullptr;
    m_strOldDisplay = old ? old : "";
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    ChildOptions options;
    options.stderrTo = ChildOptions::Stderr::kDiscard;
    // Xvfb writes the display number and a line feed to its output once it
    // accepts clients.
    if (!m_objServer.Start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                           options))
        return false;
    if (!m_objServer.WaitForOutput("\n", ms)) {
        m_objServer.Kill();
        return false;
    }
    const std::string& number = m_objServer.Output();
    m_strName = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", m_strName.c_str(), 1);
    // No accessibility bus in tests: GTK would try to reach one over D-Bus.
    setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}

// GUI tests load fontconfig and D-Bus through GTK; both keep caches and
// connections for the life of the process that LeakSanitizer reports as
// leaks. They are the libraries' own, so they are not counted.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
