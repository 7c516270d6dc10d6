#pragma once

#include "gtk/gobject_holders.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmorant {

// Prints web views. Each print starts from a private copy of the shared
// print settings and page setup, with its own margins. What the user chose
// in a print dialog that printed (printer, paper, copies…) becomes the
// shared settings for the rest of the run, as in any Linux program, so the
// next dialog opens on it. Main thread only.
class Printer {
public:
    Printer();

    // Prints what `view` shows with `margin_points` on all four sides, on
    // whatever paper the user picks: the print dialog opens modal for
    // `parent` and returns at once; the outcome (printed, saved to a file,
    // cancelled) is the user's affair. While `parent` has a print dialog
    // open, that dialog comes forward instead.
    void print(GtkWindow* parent, WebKitWebView* view, double margin_points);

    // For tests: the next print skips the dialog and goes through GTK's
    // print-to-file backend into `pdf_path`; `finished` learns whether it
    // worked.
    void print_next_to_file(std::string pdf_path, std::function<void(bool ok)> finished);

    GtkPrintSettings* shared_settings() const { return shared_settings_.get(); }

private:
    struct DialogPlace {
        Printer* printer;
        GtkWindow* parent;
    };

    static void on_dialog_gone(GtkWidget*, gpointer data) noexcept;

    struct FileTarget {
        std::string path;
        std::function<void(bool)> finished;
    };

    GObjectRef<GtkPrintSettings> shared_settings_;
    GObjectRef<GtkPageSetup> chosen_page_setup_;  // none until a dialog printed
    std::optional<FileTarget> file_target_;
    std::map<GtkWindow*, GtkWidget*> open_dialogs_;  // by parent, until destroyed
};

}  // namespace velmorant
