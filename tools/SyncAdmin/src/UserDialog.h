// The user dialog: a user name (editable when a user is added, read-only when
// a password is changed) and a new password typed twice, with a check box
// that shows the passwords. OK is accepted only when the name (if editable)
// and the password are not empty and the two passwords match; otherwise a
// message box says why and the dialog stays open. The check box's state is
// kept in [Other] "ShowPassword".
// Thread-safety: GUI thread only.
#pragma once

#include "gui/Dialog.h"

class UserDialog : public Dialog
{
public:
    // Builds the dialog with the main window as parent.
    UserDialog();
    // Stores the show-passwords state, then destroys the dialog.
    ~UserDialog();

    // Builds a dialog for `parent` (the constructor already built one).
    void Create(const GtkWidget* parent);
    // Stores the show-passwords state, then Dialog::Destroy.
    void Destroy();

    void SetUser(const char* name, bool editable);
    // Replaces the first password prompt.
    void SetLabel(const char* text) const;
    // Texts of the name entry and the first password entry ("" when empty).
    const char* GetUser() const;
    const char* GetPassword() const;

    bool IsNameEditable() const { return m_bNameEditable; }

private:
    // Wires the OK button to the check and applies the stored check box state.
    void Connect();
    static void OnOk(GtkButton* button, gpointer data);
    static void OnShowPasswords(GtkToggleButton* toggle, gpointer data);

    bool m_bNameEditable = true;
};

// The dialog's widgets (named as the program looks them up).
GtkWidget* create_password_dialog(const GtkWidget* parent);
