// Process-wide objects of the administration program that its shared GUI
// code reads: the settings file, the main window and the chain of top-level
// windows, and the display flags. All of them belong to the GUI thread; none
// is locked.
#pragma once

#include "IniFile.h"

#include <gtk/gtk.h>

// The settings file "userdb.ini" (loaded at start, saved at a normal exit).
extern IniFile g_objIni;
// The main window's top-level widget: parent of message boxes and dialogs.
extern GtkWidget* window1;
// The current top-level window of the dialog chain.
extern GtkWidget* g_pWndTopLevel;
// Keep message boxes and dialogs above other windows.
extern int g_bAlwaysOnTop;
// Ask for dark title bars on modal dialogs (never set by this program).
extern bool g_bPreferDarkTheme;
// File dialogs use the platform's native dialogs.
extern int g_bUseNativeFileDlg;

// The program's text domain: every user-visible text is looked up in it.
#define ZT_TEXT_DOMAIN "tarvolix_plus"
inline const char* _tr(const char* text)
{
    return g_dgettext(ZT_TEXT_DOMAIN, text);
}
