// Answers the administration program's modal dialogs in tests: installs a
// modal runner (Dialog::SetModalRunner) that hands each dialog to a script
// step, which may inspect it, type into it and press its buttons; the run
// returns the response the dialog emitted (as gtk_dialog_run would).
// Header-only and GTK-based: only the administration program's tests include
// it. Thread-safety: GUI thread only.
#pragma once

#include "gui/Dialog.h"

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class GtkDialogDriver
{
public:
    // One step: acts on the dialog. The run ends with the response the
    // dialog emitted during the step, or with the step's own result when it
    // emitted none.
    typedef std::function<int(GtkDialog*)> Step;

    GtkDialogDriver()
    {
        m_objPrevious = Dialog::SetModalRunner([this](GtkDialog* d) { return Run(d); });
    }
    ~GtkDialogDriver() { Dialog::SetModalRunner(m_objPrevious); }
    GtkDialogDriver(const GtkDialogDriver&) = delete;
    GtkDialogDriver& operator=(const GtkDialogDriver&) = delete;

    void Push(Step step) { m_lstSteps.push_back(std::move(step)); }
    // Dialogs run so far, and steps not used.
    int Runs() const { return m_nRuns; }
    size_t Pending() const { return m_lstSteps.size(); }
    // Title and label texts of every dialog run, in order.
    const std::vector<std::string>& Titles() const { return m_lstTitles; }
    const std::vector<std::string>& Texts() const { return m_lstTexts; }

    // Presses the button of `response`; false when the dialog has none.
    static bool Press(GtkDialog* dialog, int response)
    {
        GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
        if (!button)
            return false;
        gtk_button_clicked(GTK_BUTTON(button));
        return true;
    }
    // The texts of every label inside `widget`, joined by "\n".
    static std::string LabelTexts(GtkWidget* widget)
    {
        std::string out;
        CollectLabels(widget, out);
        return out;
    }
    // The buttons of the dialog's action area, in order.
    static std::vector<GtkWidget*> Buttons(GtkDialog* dialog)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* area = gtk_dialog_get_action_area(dialog);
        G_GNUC_END_IGNORE_DEPRECATIONS
        std::vector<GtkWidget*> out;
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* l = children; l; l = l->next)
            out.push_back(GTK_WIDGET(l->data));
        g_list_free(children);
        return out;
    }

private:
    static void CollectLabels(GtkWidget* widget, std::string& out)
    {
        if (GTK_IS_LABEL(widget) && !GTK_IS_ACCEL_LABEL(widget)) {
            if (!out.empty())
                out += "\n";
            out += gtk_label_get_text(GTK_LABEL(widget));
        }
        if (GTK_IS_CONTAINER(widget) && !GTK_IS_BUTTON(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* l = children; l; l = l->next)
                CollectLabels(GTK_WIDGET(l->data), out);
            g_list_free(children);
        }
    }
    static void OnResponse(GtkDialog*, int response, gpointer data) { *static_cast<int*>(data) = response; }

    int Run(GtkDialog* dialog)
    {
        m_nRuns++;
        const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
        m_lstTitles.push_back(title ? title : "");
        m_lstTexts.push_back(LabelTexts(gtk_dialog_get_content_area(dialog)));
        if (m_lstSteps.empty())
            return GTK_RESPONSE_NONE;
        Step step = std::move(m_lstSteps.front());
        m_lstSteps.pop_front();
        int emitted = GTK_RESPONSE_NONE;
        gulong id = g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &emitted);
        int result = step(dialog);
        if (GTK_IS_DIALOG(dialog))
            g_signal_handler_disconnect(dialog, id);
        return emitted != GTK_RESPONSE_NONE ? emitted : result;
    }

    Dialog::ModalRunner m_objPrevious;
    std::deque<Step> m_lstSteps;
    std::vector<std::string> m_lstTitles;
    std::vector<std::string> m_lstTexts;
    int m_nRuns = 0;
};
