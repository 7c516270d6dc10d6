// Printing a page through WebKit into a PDF by GTK's print-to-file backend:
// the margins the caller asks for, on all four sides.

#include "gui_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace velmorant::gui {
namespace {

// A black band across the top of the page, edge to edge.
const std::map<std::string, TestPage> print_pages{
    {"/print.html", {"text/html", "<!doctype html><style>html, body { margin: 0; }"
                                  "div { height: 100px; background: black; -webkit-print-color-adjust: exact; }"
                                  "</style><div></div><p>Printed by Velmorant</p>", ""}},
};

std::string run(const std::string& command) {
    char* output = nullptr;
    int status = 0;
    if (!g_spawn_command_line_sync(command.c_str(), &output, nullptr, &status, nullptr)) return {};
    std::string text = output ? output : "";
    g_free(output);
    return status == 0 ? text : std::string();
}

// The first page at 72 pixels per inch, one pixel a point, in grey.
struct Page {
    int width = 0, height = 0;
    std::vector<unsigned char> grey;
    bool dark(int x, int y) const { return grey[static_cast<size_t>(y) * width + x] < 128; }
};

Page render_first_page(const std::string& pdf) {
    std::string prefix = scratch_folder() + "/page";
    run("pdftoppm -r 72 -gray -f 1 -l 1 -singlefile " + pdf + " " + prefix);
    std::ifstream in(prefix + ".pgm", std::ios::binary);
    std::string magic;
    int max = 0;
    Page page;
    in >> magic >> page.width >> page.height >> max;
    in.get();
    page.grey.resize(static_cast<size_t>(page.width) * page.height);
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
    std::string info = run("pdfinfo " + pdf);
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

}  // namespace
}  // namespace velmorant::gui
