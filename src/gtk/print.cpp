/*
 * Prints a web view's page either through a GTK Unix print dialog, at most one per parent window,
 * or straight to a PDF file when a file target has been set. Each print is a heap PrintJob that
 * the signal handlers own: it is deleted on WebKit's "finished", on a dialog answer other than OK,
 * or on the dialog's destruction before any answer. Settings and paper the user picks in a dialog
 * are kept on the Printer for later prints. The caller's margins always replace those of the
 * chosen paper.
 */
#include "gtk/print.hpp"

#include <gtk/gtkunixprint.h>

namespace velmorant {
namespace {

// What WebKit's printing implements itself, as its own print dialog offers.
constexpr auto print_capabilities = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_NUMBER_UP |
    GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT);

// One print from the dialog (or the file target) to WebKit's "finished".
struct PrintJob {
    GObjectRef<WebKitPrintOperation> operation;
    double margin_points = 0;
    std::function<void(bool)> finished;
    // Keeps what the user chose in the dialog for the next print.
    std::function<void(GtkPrintSettings*, GtkPageSetup*)> remember;
    // Set by the "failed" handler and read when "finished" arrives, to report success or failure.
    bool failed = false;
    // True from opening the dialog until its response; tells the destroy handler whether the job
    // still belongs to the dialog.
    bool awaiting_dialog = false;
};

void on_print_failed(WebKitPrintOperation*, GError*, gpointer data) noexcept {
    static_cast<PrintJob*>(data)->failed = true;
}

// WebKit emits "finished" last, after "failed" when printing failed.
void on_print_finished(WebKitPrintOperation*, gpointer data) noexcept {
    auto* job = static_cast<PrintJob*>(data);
    guarded("the end of a print", [&] {
        // Reports true only when no "failed" came before.
        if (job->finished) job->finished(!job->failed);
    });
    delete job;  // the emission holds its own reference to the operation
}

// From here the job belongs to the two handlers and is freed in on_print_finished.
void start_printing(PrintJob* job) {
    g_signal_connect(job->operation.get(), "failed", G_CALLBACK(on_print_failed), job);
    g_signal_connect(job->operation.get(), "finished", G_CALLBACK(on_print_finished), job);
    webkit_print_operation_print(job->operation.get());
}

// All four margins get the same value, in points.
void set_margins(GtkPageSetup* page_setup, double points) {
    gtk_page_setup_set_top_margin(page_setup, points, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(page_setup, points, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(page_setup, points, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(page_setup, points, GTK_UNIT_POINTS);
}

void on_dialog_response(GtkDialog* dialog, int response, gpointer data) noexcept {
    auto* job = static_cast<PrintJob*>(data);
    // Cleared before the dialog is destroyed below, so the destroy handler leaves the job to this
    // function.
    job->awaiting_dialog = false;
    // Cancel, closing the dialog or any other response drops the job.
    bool print = response == GTK_RESPONSE_OK;
    guarded("the print dialog", [&] {
        if (!print) return;
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        // Copies so the settings outlive the dialog destroyed below.
        auto settings = GObjectRef<GtkPrintSettings>::adopt(
            gtk_print_settings_copy(gtk_print_unix_dialog_get_settings(unix_dialog)));
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
            gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
        }
        webkit_print_operation_set_print_settings(job->operation.get(), settings.get());
        auto page_setup =
            GObjectRef<GtkPageSetup>::adopt(gtk_page_setup_copy(gtk_print_unix_dialog_get_page_setup(unix_dialog)));
        // Called before our margins are applied, so the kept paper still has its own margins.
        if (job->remember) job->remember(settings.get(), page_setup.get());
        // Another paper brings its own margins along; ours hold on any paper.
        set_margins(page_setup.get(), job->margin_points);
        webkit_print_operation_set_page_setup(job->operation.get(), page_setup.get());
    });
    // Emits "destroy", which runs on_dialog_destroyed (a no-op now) and Printer::on_dialog_gone.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (print) {
        guarded("starting a print", [&] { start_printing(job); });
    } else {
        delete job;
    }
}

// The dialog went with its window before anyone answered it.
void on_dialog_destroyed(GtkWidget*, gpointer data) noexcept {
    auto* job = static_cast<PrintJob*>(data);
    // Only a dialog with no response yet still owns the job.
    if (job->awaiting_dialog) delete job;
}

GtkWidget* open_print_dialog(GtkWindow* parent, PrintJob* job, GtkPrintSettings* settings, GtkPageSetup* page_setup) {
    GtkWidget* dialog = gtk_print_unix_dialog_new(g_dgettext("gtk30", "Print"), parent);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_settings(unix_dialog, settings);
    gtk_print_unix_dialog_set_page_setup(unix_dialog, page_setup);
    // Shows the paper and layout controls inside the print dialog itself.
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, print_capabilities);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Closing the parent destroys the dialog too, which frees an unanswered job via
    // on_dialog_destroyed.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    job->awaiting_dialog = true;
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), job);
    gtk_window_present(GTK_WINDOW(dialog));
    return dialog;
}

// Points the settings at GTK's print-to-file printer, writing a PDF.
void send_to_file(GtkPrintSettings* settings, const std::string& path) {
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    // The printer's name is GTK's translated label of its file printer, from the "gtk30" domain.
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
}

}  // namespace

Printer::Printer() : shared_settings_(GObjectRef<GtkPrintSettings>::adopt(gtk_print_settings_new())) {}

// Takes effect on the next print call only, replacing any target set earlier.
void Printer::print_next_to_file(std::string pdf_path, std::function<void(bool)> finished) {
    file_target_ = FileTarget{std::move(pdf_path), std::move(finished)};
}

void Printer::print(GtkWindow* parent, WebKitWebView* view, double margin_points) {
    if (!parent || !view) return;
    // A second request for the same parent raises the open dialog instead, unless a file target is
    // set.
    if (auto open = open_dialogs_.find(parent); open != open_dialogs_.end() && !file_target_) {
        gtk_window_present(GTK_WINDOW(open->second));
        return;
    }
    // Each job works on a copy, so the shared settings change only through remember.
    auto settings = GObjectRef<GtkPrintSettings>::adopt(gtk_print_settings_copy(shared_settings_.get()));
    // The paper from the last dialog answered with OK, otherwise GTK's default.
    auto page_setup = GObjectRef<GtkPageSetup>::adopt(chosen_page_setup_ ? gtk_page_setup_copy(chosen_page_setup_.get())
                                                                         : gtk_page_setup_new());
    set_margins(page_setup.get(), margin_points);

    auto* job = new PrintJob;
    job->operation = GObjectRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
    job->margin_points = margin_points;
    webkit_print_operation_set_page_setup(job->operation.get(), page_setup.get());

    // The exchange clears the target, so only this one print goes to the file, with no dialog and
    // nothing remembered.
    if (auto target = std::exchange(file_target_, std::nullopt)) {
        send_to_file(settings.get(), target->path);
        job->finished = std::move(target->finished);
        webkit_print_operation_set_print_settings(job->operation.get(), settings.get());
        start_printing(job);
        return;
    }
    webkit_print_operation_set_print_settings(job->operation.get(), settings.get());
    // Runs when the dialog is answered with OK, storing copies of the user's choices on this
    // Printer.
    job->remember = [this](GtkPrintSettings* chosen, GtkPageSetup* chosen_page) {
        shared_settings_ = GObjectRef<GtkPrintSettings>::adopt(gtk_print_settings_copy(chosen));
        chosen_page_setup_ = GObjectRef<GtkPageSetup>::adopt(gtk_page_setup_copy(chosen_page));
    };
    GtkWidget* dialog = open_print_dialog(parent, job, settings.get(), page_setup.get());
    // Erased by on_dialog_gone when the dialog is destroyed; the DialogPlace is freed by the
    // destroy notifier when the handler goes.
    open_dialogs_[parent] = dialog;
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(on_dialog_gone), new DialogPlace{this, parent},
        [](gpointer place, GClosure*) noexcept { delete static_cast<DialogPlace*>(place); }, GConnectFlags(0));
}

// Forgets the parent's dialog, so the next print for that window opens a new one.
void Printer::on_dialog_gone(GtkWidget*, gpointer data) noexcept {
    auto* place = static_cast<DialogPlace*>(data);
    place->printer->open_dialogs_.erase(place->parent);
}

}  // namespace velmorant
