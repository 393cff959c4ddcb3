/*
 * Defines the shared GUI globals with their values at program start.
 */
#include "gui/GuiGlobals.h"

GtkWidget* window1 = nullptr;
GtkWidget* g_pWndTopLevel = nullptr;
int g_bAlwaysOnTop = 0;
bool g_bPreferDarkTheme = false;
int g_bUseNativeFileDlg = 1;
