// Writes a file's bytes into a C++ header as an array, so the program
// carries the file without reading anything at run time.
//
//   embed_bytes <input> <output.hpp> <symbol>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "embed_bytes: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: embed_bytes <input> <output.hpp> <symbol>");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) fail(std::string("cannot read ") + argv[1]);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " by tools/embed_bytes. Do not edit.\n"
        << "#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace velmorant {\n\n"
        << "inline constexpr std::array<uint8_t, " << bytes.size() << "> " << argv[3] << " = {";
    for (size_t i = 0; i < bytes.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << int(bytes[i]) << ",";
    out << "\n};\n\n}  // namespace velmorant\n";
    if (!out) fail(std::string("cannot write ") + argv[2]);
    return 0;
}
