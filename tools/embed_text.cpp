// Writes a text file into a C++ header as a std::string_view, so the program
// carries the text (a script) without reading anything at run time. The
// bytes go in as numbers: no text can end a literal early.
//
//   embed_text <input> <output.hpp> <symbol>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "embed_text: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: embed_text <input> <output.hpp> <symbol>");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) fail(std::string("cannot read ") + argv[1]);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string symbol = argv[3];

    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " by tools/embed_text. Do not edit.\n"
        << "#pragma once\n\n#include <string_view>\n\nnamespace velmorant {\n\n"
        << "inline constexpr char " << symbol << "_bytes[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << int(bytes[i]) << ",";
    out << "\n    0};\n"
        << "inline constexpr std::string_view " << symbol << "{" << symbol << "_bytes, " << bytes.size() << "};\n\n"
        << "}  // namespace velmorant\n";
    if (!out) fail(std::string("cannot write ") + argv[2]);
    return 0;
}
