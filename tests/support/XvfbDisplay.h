// An X server of the test's own: Xvfb on a free display number (chosen by the
// server through -displayfd), with DISPLAY pointing at it for the life of the
// object, so GTK tests run without a desktop. A missing Xvfb fails the start.
// Thread-safety: one object per test process; it changes the environment.
#pragma once

#include "support/ChildProcess.h"

#include <string>

class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    // Stops the server and restores DISPLAY.
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts Xvfb with one screen of width x height (24-bit) and waits at
    // most `ms` for it to accept clients. False when it cannot start.
    bool Start(int width, int height, int ms = 20000);
    // ":N" while running.
    const std::string& Name() const { return m_strName; }

private:
    ChildProcess m_objServer;
    std::string m_strName;
    bool m_bHadDisplay = false;
    std::string m_strOldDisplay;
};
