// The administration program's modal message boxes. Both run through
// Dialog::RunModal, so tests can answer them.
// Thread-safety: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// A box titled "Info" with `text`, parent `parent` (or the main window),
// buttons by GTK's buttons type: 1 (GTK_BUTTONS_OK) OK, 4 (GTK_BUTTONS_YES_NO)
// Yes and No, anything else none. The last argument has no effect. Returns
// the response: GTK_RESPONSE_OK, _YES, _NO, or _DELETE_EVENT when closed.
int gtkMessageBox(const char* text, const GtkWidget* parent = nullptr, int buttons = GTK_BUTTONS_OK, int unused = 0);
// An information message dialog with Yes, No and Cancel; a closed window
// answers GTK_RESPONSE_CANCEL.
int gtkMessageBoxYNC(const char* text, const GtkWidget* parent = nullptr);
