// Printing a page through WebKit into a PDF by GTK's print-to-file backend:
// the margins the caller asks for, on all four sides.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace velmorant::gui {
namespace {

// A black band across the top of the page, edge to edge.
const std::map<std::string, TestPage> print_pages{
    {"/print.html",
     {"text/html",
      "<!doctype html><style>html, body { margin: 0; }"
      "div { height: 100px; background: black; -webkit-print-color-adjust: exact; }"
      "</style><div></div><p>Printed by Velmorant</p>",
      ""}},
};

// The first page at 72 pixels per inch, one pixel a point, in grey.
struct Page {
    int width = 0, height = 0;
    std::vector<unsigned char> grey;
    bool dark(int x, int y) const {
        return grey[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] < 128;
    }
};

Page render_first_page(const std::string& pdf) {
    std::string prefix = scratch_folder() + "/page";
    command_output("pdftoppm -r 72 -gray -f 1 -l 1 -singlefile " + pdf + " " + prefix);
    std::ifstream in(prefix + ".pgm", std::ios::binary);
    std::string magic;
    int max = 0;
    Page page;
    in >> magic >> page.width >> page.height >> max;
    in.get();
    page.grey.resize(static_cast<size_t>(page.width) * static_cast<size_t>(page.height));
    in.read(reinterpret_cast<char*>(page.grey.data()), static_cast<std::streamsize>(page.grey.size()));
    if (magic != "P5" || !in) return {};
    return page;
}

TEST(Print, PrintsThePageWithTheGivenMarginsOnAllSides) {
    GuiApp app(print_pages);
    Window window = app.open_window(window_on("/print.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/print.html")));
    GtkPrintSettings* shared = platform().printer().shared_settings();
    GCharPtr shared_before(g_variant_print(gtk_print_settings_to_gvariant(shared), TRUE));

    std::string pdf = scratch_folder() + "/printed.pdf";
    std::optional<bool> printed;
    platform().printer().print_next_to_file(pdf, [&](bool ok) { printed = ok; });
    window.print(43);
    ASSERT_TRUE(pump_until([&] { return printed.has_value(); }));
    ASSERT_TRUE(*printed);

    // The page's size, in points, as the PDF states it.
    std::smatch size;
    std::string info = command_output("pdfinfo " + pdf);
    ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) << info;
    double page_width = std::stod(size[1]);

    // The band starts 43 points in from the top, the left and the right.
    Page page = render_first_page(pdf);
    ASSERT_GT(page.width, 0);
    EXPECT_NEAR(page.width, page_width, 1);
    int top = -1, left = -1, right = -1;
    for (int y = 0; y < page.height && top < 0; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (page.dark(x, y)) {
                top = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 0) << "nothing was printed";
    int row = top + 20;
    for (int x = 0; x < page.width && left < 0; ++x) left = page.dark(x, row) ? x : -1;
    for (int x = page.width - 1; x >= 0 && right < 0; --x) right = page.dark(x, row) ? page.width - 1 - x : -1;
    EXPECT_NEAR(top, 43, 1.5);
    EXPECT_NEAR(left, 43, 1.5);
    EXPECT_NEAR(right, 43, 1.5);

    // The print worked on a copy: the shared settings are as they were.
    GCharPtr shared_after(g_variant_print(gtk_print_settings_to_gvariant(shared), TRUE));
    EXPECT_STREQ(shared_before.get(), shared_after.get());
}

std::vector<GtkPrintUnixDialog*> print_dialogs() {
    std::vector<GtkPrintUnixDialog*> dialogs;
    GList* windows = gtk_window_list_toplevels();
    for (GList* link = windows; link; link = link->next) {
        if (GTK_IS_PRINT_UNIX_DIALOG(link->data) && gtk_widget_get_visible(GTK_WIDGET(link->data))) {
            dialogs.push_back(GTK_PRINT_UNIX_DIALOG(link->data));
        }
    }
    g_list_free(windows);
    return dialogs;
}

// The user picks another paper in the dialog, which brings that paper's own
// margins; the print keeps the margins it was asked for. A second print
// while the dialog is open brings that dialog forward.
TEST(Print, KeepsItsMarginsOnThePaperChosenInTheDialogAndOpensOneDialog) {
    GuiApp app(print_pages);
    Window window = app.open_window(window_on("/print.html"));
    ASSERT_TRUE(app.wait_for_page(window, app_url("/print.html")));
    window.print(43);
    ASSERT_TRUE(pump_until([] { return print_dialogs().size() == 1; }));
    window.print(43);
    pump_until([] { return false; }, 300ms);
    ASSERT_EQ(print_dialogs().size(), 1u);
    GtkPrintUnixDialog* dialog = print_dialogs().front();

    // What the user does: A5 paper, GTK's print-to-file printer.
    std::string pdf = scratch_folder() + "/a5.pdf";
    auto a5 = GObjectRef<GtkPageSetup>::adopt(gtk_page_setup_new());
    GtkPaperSize* paper = gtk_paper_size_new(GTK_PAPER_NAME_A5);
    gtk_page_setup_set_paper_size_and_default_margins(a5.get(), paper);
    gtk_paper_size_free(paper);
    gtk_print_unix_dialog_set_page_setup(dialog, a5.get());
    auto settings =
        GObjectRef<GtkPrintSettings>::adopt(gtk_print_settings_copy(gtk_print_unix_dialog_get_settings(dialog)));
    GCharPtr uri(g_filename_to_uri(pdf.c_str(), nullptr, nullptr));
    gtk_print_settings_set_printer(settings.get(), g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_unix_dialog_set_settings(dialog, settings.get());
    ASSERT_TRUE(pump_until([&] { return gtk_print_unix_dialog_get_selected_printer(dialog) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    std::smatch size;
    std::string info;
    ASSERT_TRUE(pump_until(
        [&] {
            info = command_output("pdfinfo " + pdf);
            return std::regex_search(info, size, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"));
        },
        90s))
        << info;                              // a loaded machine renders slowly
    EXPECT_NEAR(std::stod(size[1]), 420, 1);  // A5
    Page page = render_first_page(pdf);
    ASSERT_GT(page.width, 0);
    int top = -1, left = -1;
    for (int y = 0; y < page.height && top < 0; ++y) {
        for (int x = 0; x < page.width && top < 0; ++x) {
            if (page.dark(x, y)) top = y, left = x;
        }
    }
    EXPECT_NEAR(top, 43, 1.5);
    EXPECT_NEAR(left, 43, 1.5);

    // The next print opens on what the user chose: the same printer, ready
    // to print, and A5 paper.
    ASSERT_TRUE(pump_until([] { return print_dialogs().empty(); }));
    window.print(43);
    ASSERT_TRUE(pump_until([] { return print_dialogs().size() == 1; }));
    GtkPrintUnixDialog* again = print_dialogs().front();
    EXPECT_STREQ(gtk_paper_size_get_name(gtk_page_setup_get_paper_size(gtk_print_unix_dialog_get_page_setup(again))),
                 GTK_PAPER_NAME_A5);
    ASSERT_TRUE(pump_until([&] { return gtk_print_unix_dialog_get_selected_printer(again) != nullptr; }));
    EXPECT_STREQ(gtk_printer_get_name(gtk_print_unix_dialog_get_selected_printer(again)),
                 g_dgettext("gtk30", "Print to File"));
    gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_CANCEL);
}

}  // namespace
}  // namespace velmorant::gui
