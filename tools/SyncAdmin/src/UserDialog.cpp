/*
 * Builds and runs the checks of a dialog that asks for a user name and a password typed twice.
 * create_password_dialog makes the widgets and registers them by name; the UserDialog methods
 * reach them through those names. Connect ties the OK button and the check box to static handlers
 * that get the object as their data. OnOk sends the OK response only when the entries pass, so the
 * getters are meant to be read after that and before the dialog is destroyed. The state of the
 * check box is carried from one dialog to the next in the settings.
 */
#include "UserDialog.h"

#include "MessageBox.h"
#include "gui/GuiGlobals.h"
#include "support.h"

#include <cstring>

namespace {

// A 16 x 16 key.
const char* key_xpm[] = {
    "16 16 3 1",        "  c None",         ". c #000000",      "+ c #E8C020",      "                ",
    "   ....         ", "  .++++.        ", " .++..++.       ", " .+.  .+.       ", " .+.  .+.       ",
    " .++..++.       ", "  .++++++.......", "   ....++++++++.", "       .+.+.+.+.", "       .+..+..+.",
    "       ..  .  . ", "                ", "                ", "                ", "                ",
};

// Shows the text as given, so callers translate it first.
GtkWidget* PromptLabel(const char* text)
{
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
    gtk_widget_set_margin_start(label, 7);
    gtk_widget_set_margin_end(label, 7);
    gtk_widget_set_margin_top(label, 5);
    gtk_widget_set_margin_bottom(label, 5);
    return label;
}

// Starts hidden, which matches an unticked "Show passwords" box. Enter activates the default
// widget, the OK button, and so runs the checks in OnOk.
GtkWidget* PasswordEntry()
{
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    return entry;
}

// Gives "" instead of null when the dialog, the entry or its text is missing, so callers may
// dereference the result at once. Otherwise the pointer belongs to the entry: it must not be
// freed, and a caller that needs the text after an edit or after the dialog is gone must copy it.
const char* EntryText(GtkWidget* dialog, const char* name)
{
    GtkWidget* entry = dialog ? lookup_widget(dialog, name) : nullptr;
    const char* text = entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : nullptr;
    return text ? text : "";
}

}  // namespace

// Returns the dialog with its contents marked visible but the window itself not yet shown. The
// handlers are not connected here; Connect does that.
GtkWidget* create_password_dialog(const GtkWidget* parent)
{
    GtkWidget* dialog1 = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog1), _tr("User Information"));
    SetModalDialogHints(dialog1, parent);
    gtk_window_set_position(GTK_WINDOW(dialog1), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_default_size(GTK_WINDOW(dialog1), 300, -1);

    GtkWidget* dialog_vbox1 = gtk_dialog_get_content_area(GTK_DIALOG(dialog1));
    GtkWidget* vbox1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(dialog_vbox1), vbox1, TRUE, TRUE, 0);

    GtkWidget* label0 = PromptLabel(_tr("User Name:"));
    gtk_box_pack_start(GTK_BOX(vbox1), label0, FALSE, FALSE, 0);
    GtkWidget* entry0 = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(entry0), TRUE);
    gtk_box_pack_start(GTK_BOX(vbox1), entry0, FALSE, FALSE, 0);

    GtkWidget* hbox1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(vbox1), hbox1, FALSE, FALSE, 0);
    GdkPixbuf* key = gdk_pixbuf_new_from_xpm_data(key_xpm);
    GtkWidget* image = gtk_image_new_from_pixbuf(key);
    // The image keeps its own reference to the picture, so the local one is dropped.
    g_object_unref(key);
    gtk_box_pack_start(GTK_BOX(hbox1), image, FALSE, FALSE, 0);
    GtkWidget* label1 = PromptLabel(_tr("Please enter the new password:"));
    gtk_box_pack_start(GTK_BOX(hbox1), label1, FALSE, FALSE, 0);
    GtkWidget* entry1 = PasswordEntry();
    gtk_box_pack_start(GTK_BOX(vbox1), entry1, FALSE, FALSE, 0);

    GtkWidget* label2 = PromptLabel(_tr("Please enter the new password (once more):"));
    gtk_box_pack_start(GTK_BOX(vbox1), label2, FALSE, FALSE, 0);
    GtkWidget* entry2 = PasswordEntry();
    gtk_box_pack_start(GTK_BOX(vbox1), entry2, FALSE, FALSE, 0);

    GtkWidget* checkbutton1 = gtk_check_button_new_with_mnemonic(_tr("_Show passwords"));
    gtk_box_pack_start(GTK_BOX(vbox1), checkbutton1, FALSE, FALSE, 0);

    // GTK 3 marks the action area and stock buttons as deprecated; the pair of macros keeps the
    // build free of those warnings for these calls alone.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog_action_area1 = gtk_dialog_get_action_area(GTK_DIALOG(dialog1));
    gtk_button_box_set_layout(GTK_BUTTON_BOX(dialog_action_area1), GTK_BUTTONBOX_END);
    GtkWidget* cancelbutton1 = gtk_button_new_from_stock("gtk-cancel");
    GtkWidget* okbutton1 = gtk_button_new_from_stock("gtk-ok");
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog1), cancelbutton1, GTK_RESPONSE_CANCEL);
    gtk_widget_set_can_default(cancelbutton1, TRUE);
    // OK has no response of its own: its handler checks the entries first.
    gtk_box_pack_end(GTK_BOX(dialog_action_area1), okbutton1, FALSE, FALSE, 0);
    gtk_widget_set_can_default(okbutton1, TRUE);
    // Needs both steps before it: the button must be allowed to be a default and must already sit
    // inside the window.
    gtk_widget_grab_default(okbutton1);

    // "label1", "entry0" to "entry2", "okbutton1" and "checkbutton1" are looked up by the methods
    // below, so renaming one means changing both places.
    hookup_widget(dialog1, dialog1, "dialog1");
    hookup_widget(dialog1, dialog_vbox1, "dialog_vbox1");
    hookup_widget(dialog1, vbox1, "vbox1");
    hookup_widget(dialog1, entry0, "entry0");
    hookup_widget(dialog1, label1, "label1");
    hookup_widget(dialog1, entry1, "entry1");
    hookup_widget(dialog1, entry2, "entry2");
    hookup_widget(dialog1, dialog_action_area1, "dialog_action_area1");
    hookup_widget(dialog1, cancelbutton1, "cancelbutton1");
    hookup_widget(dialog1, okbutton1, "okbutton1");
    hookup_widget(dialog1, checkbutton1, "checkbutton1");

    // The two buttons lie in the action area, outside vbox1, so they have to be shown one by one.
    gtk_widget_show_all(vbox1);
    gtk_widget_show(cancelbutton1);
    gtk_widget_show(okbutton1);
    return dialog1;
}

UserDialog::UserDialog()
{
    m_pDialog = create_password_dialog(window1);
    Connect();
}

UserDialog::~UserDialog()
{
    Destroy();
}

void UserDialog::Create(const GtkWidget* parent)
{
    m_pDialog = create_password_dialog(parent);
    Connect();
}

// The handlers get `this` as a raw pointer, so the object must stay at its address for as long as
// the dialog can send signals.
void UserDialog::Connect()
{
    g_signal_connect(lookup_widget(m_pDialog, "okbutton1"), "clicked", G_CALLBACK(OnOk), this);
    GtkWidget* check = lookup_widget(m_pDialog, "checkbutton1");
    g_signal_connect(check, "toggled", G_CALLBACK(OnShowPasswords), this);
    bool show = false;
    // Runs after "toggled" is connected, so ticking the box also calls OnShowPasswords and reveals
    // both entries. When the setting is off or missing nothing has to be done, as box and entries
    // start in that state.
    if (g_objIni.GetValue("Other", "ShowPassword", show, false) && show)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
}

// Reads the check box before the base class takes the dialog down. Without a dialog the stored
// setting is left as it was.
void UserDialog::Destroy()
{
    if (m_pDialog) {
        GtkWidget* check = lookup_widget(m_pDialog, "checkbutton1");
        bool active = check && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
        g_objIni.SetValue("Other", "ShowPassword", active ? 1 : 0);
    }
    Dialog::Destroy();
}

// With `editable` false the name is shown read-only, and OnOk skips its check for an empty name.
// Null is shown as an empty name.
void UserDialog::SetUser(const char* name, bool editable)
{
    GtkWidget* entry = lookup_widget(m_pDialog, "entry0");
    gtk_entry_set_text(GTK_ENTRY(entry), name ? name : "");
    gtk_editable_set_editable(GTK_EDITABLE(entry), editable);
    m_bNameEditable = editable;
}

// Replaces only the prompt above the first password entry; the "once more" prompt stays.
void UserDialog::SetLabel(const char* text) const
{
    gtk_label_set_text(GTK_LABEL(lookup_widget(m_pDialog, "label1")), text ? text : "");
}

const char* UserDialog::GetUser() const
{
    return EntryText(m_pDialog, "entry0");
}

// Reads the first entry only. After an OK response from OnOk the second one holds the same text.
const char* UserDialog::GetPassword() const
{
    return EntryText(m_pDialog, "entry1");
}

// Checks in the order name, empty password, equal passwords, and stops at the first failure with a
// message. The dialog then stays open with the input kept, because no response has been sent.
void UserDialog::OnOk(GtkButton* /*button*/, gpointer data)
{
    UserDialog* self = static_cast<UserDialog*>(data);
    GtkWidget* dialog = self->m_pDialog;
    if (self->m_bNameEditable && !*self->GetUser()) {
        gtkMessageBox(_tr("User name must not be empty!"), dialog, GTK_BUTTONS_OK);
        gtk_widget_grab_focus(lookup_widget(dialog, "entry0"));
        return;
    }
    const char* first = EntryText(dialog, "entry1");
    const char* second = EntryText(dialog, "entry2");
    if (!*first) {
        gtkMessageBox(_tr("Password must not be empty!"), dialog, GTK_BUTTONS_OK);
        gtk_widget_grab_focus(lookup_widget(dialog, "entry1"));
        return;
    }
    // An exact comparison of bytes, so "Abc" and "abc" differ. The first text is not empty here,
    // so an empty second entry is reported as a mismatch too.
    if (strcmp(first, second) != 0) {
        gtkMessageBox(_tr("Passwords do not match! Check for typing errors."), dialog, GTK_BUTTONS_OK);
        return;
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

// Runs on a click and also when Connect restores the saved state; both entries follow the box
// together.
void UserDialog::OnShowPasswords(GtkToggleButton* toggle, gpointer data)
{
    UserDialog* self = static_cast<UserDialog*>(data);
    gboolean show = gtk_toggle_button_get_active(toggle);
    gtk_entry_set_visibility(GTK_ENTRY(lookup_widget(self->m_pDialog, "entry1")), show);
    gtk_entry_set_visibility(GTK_ENTRY(lookup_widget(self->m_pDialog, "entry2")), show);
}
