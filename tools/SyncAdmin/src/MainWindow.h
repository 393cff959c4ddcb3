// The main window of ZtSyncAdmin. This is its frame: the top-level window
// with the program's title, closing it ends the main loop, and the settings
// it reads when it is created. The login page, the lists and their actions
// are built on it.
// Thread-safety: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

class MainWindow
{
public:
    // Builds the window, connects its signals, reads its settings, shows it.
    void Create();
    GtkWidget* GetWindow() const { return m_pWindow; }

    // The server address read from the settings for the login entries.
    const std::string& GetHostSetting() const { return m_strHost; }
    const std::string& GetPortSetting() const { return m_strPort; }

private:
    GtkWidget* create_main_win();
    void OnCreate();

    GtkWidget* m_pWindow = nullptr;
    std::string m_strHost;
    std::string m_strPort;
};
