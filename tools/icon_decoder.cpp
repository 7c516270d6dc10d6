// Decodes a PNG into a C++ header holding its RGBA pixels, so the program
// carries its window icon without reading or decoding anything at run time.
//
//   icon_decoder <input.png> <output.hpp> <symbol>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "icon_decoder: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: icon_decoder <input.png> <output.hpp> <symbol>");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) fail(std::string(argv[1]) + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) fail(image.message);

    std::string symbol = argv[3];
    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " by tools/icon_decoder. Do not edit.\n"
        << "#pragma once\n\n#include <cstdint>\n\nnamespace velmorant {\n\n"
        << "inline constexpr uint32_t " << symbol << "_width = " << image.width << ";\n"
        << "inline constexpr uint32_t " << symbol << "_height = " << image.height << ";\n"
        << "inline constexpr uint8_t " << symbol << "_rgba[" << pixels.size() << "] = {";
    for (size_t i = 0; i < pixels.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << int(pixels[i]) << ",";
    out << "\n};\n\n}  // namespace velmorant\n";
    if (!out) fail(std::string("cannot write ") + argv[2]);
    return 0;
}
