/*
 * Builds, runs and destroys one modal dialog per call and returns the user's answer. gtkMessageBox
 * assembles a plain dialog with selectable buttons, while gtkMessageBoxYNC uses GTK's message
 * dialog with three fixed ones. Both fall back to the main window in window1 when no parent is
 * given, and show null text as empty.
 */
#include "MessageBox.h"

#include "gui/Dialog.h"
#include "gui/GuiGlobals.h"

int gtkMessageBox(const char* text, const GtkWidget* parent, int buttons, int /*unused*/)
{
    GtkWidget* owner = parent ? const_cast<GtkWidget*>(parent) : window1;
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), _tr("Info"));
    SetModalDialogHints(dialog, owner);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 7);
    gtk_box_set_spacing(GTK_BOX(content), 10);
    GtkWidget* label = gtk_label_new(text ? text : "");
    gtk_widget_show(label);
    gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 0);

    // Any other value adds no button, so the user can then only close the box.
    if (buttons == GTK_BUTTONS_OK) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "gtk-ok", GTK_RESPONSE_OK);
    } else if (buttons == GTK_BUTTONS_YES_NO) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "gtk-yes", GTK_RESPONSE_YES);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "gtk-no", GTK_RESPONSE_NO);
    }

    gtk_widget_grab_focus(dialog);
    int response = Dialog::RunModal(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response;
}

int gtkMessageBoxYNC(const char* text, const GtkWidget* parent)
{
    GtkWidget* owner = parent ? const_cast<GtkWidget*>(parent) : window1;
    // The text goes through "%s" because GTK takes a printf format here; a text such as "50% done"
    // is shown unchanged.
    GtkWidget* dialog = gtk_message_dialog_new(window1 ? GTK_WINDOW(window1) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text ? text : "");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "gtk-yes", GTK_RESPONSE_YES);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "gtk-no", GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "gtk-cancel", GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), _tr("Info"));
    SetModalDialogHints(dialog, owner);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    int response = Dialog::RunModal(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the window counts as Cancel, so callers need no case of their own for it.
    return response == GTK_RESPONSE_DELETE_EVENT ? GTK_RESPONSE_CANCEL : response;
}
