// Packs the start page's files into a C++ source: each file as a brotli
// stream, a perfect-hash table keyed by path, their content types, and the
// content-policy hashes of the scripts, computed from the bytes the program
// will serve. The program then reads and hashes nothing at run time.
//
//   pack_pages <page-folder> <output.cpp> <file>...

#include "config/page_path_slot.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmorant::PathSlots;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "pack_pages: %s\n", message.c_str());
    std::exit(1);
}

struct PageFile {
    std::string path;  // "/index.html"
    std::string content_type;
    std::string bytes;
    std::string packed;
};

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) fail("cannot read " + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string content_type_of(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".svg", "image/svg+xml"},
    };
    for (auto [extension, type] : types) {
        if (name.ends_with(extension)) return std::string(type);
    }
    fail("no content type known for " + std::string(name));
}

std::string brotli_pack(const std::string& bytes) {
    std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &packed_size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
        fail("brotli could not pack the file");
    }
    packed.resize(packed_size);
    return packed;
}

// Unpacks as the program will, so the hashes describe what it serves.
std::string brotli_unpack(const std::string& packed, size_t size) {
    std::string bytes(size, '\0');
    size_t unpacked_size = size;
    if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()), &unpacked_size,
                                reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        unpacked_size != size) {
        fail("a packed file does not unpack");
    }
    return bytes;
}

// A content-policy source: 'sha256-' and the base64 of the SHA-256 digest.
std::string script_hash_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr)) fail("SHA-256 failed");
    std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
    int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digest_size));
    base64.resize(static_cast<size_t>(length));
    return "'sha256-" + base64 + "'";
}

bool all_slots_distinct(const std::vector<PageFile>& files, PathSlots slots) {
    std::set<size_t> taken;
    for (const PageFile& file : files) {
        if (!taken.insert(velmorant::path_slot(file.path, slots, files.size())).second) return false;
    }
    return true;
}

// A seed and one displacement pair under which no two paths share a slot.
PathSlots find_slots(const std::vector<PageFile>& files) {
    const auto count = static_cast<uint32_t>(files.size());
    for (uint64_t seed = 0; seed < 1024; ++seed) {
        for (uint32_t d1 = 0; d1 < count * count; ++d1) {
            for (uint32_t d2 = 0; d2 < count; ++d2) {
                PathSlots slots{seed, d1, d2};
                if (all_slots_distinct(files, slots)) return slots;
            }
        }
    }
    fail("no perfect hash found for the page paths");
}

std::string byte_array(const std::string& bytes) {
    std::ostringstream out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 20 == 0 ? "\n    " : " ") << int(static_cast<unsigned char>(bytes[i])) << ",";
    }
    return out.str();
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A constant table; an empty one is an empty span, as C++ has no empty arrays.
std::string table(const std::string& type, const std::string& name, const std::vector<std::string>& entries) {
    if (entries.empty()) return "constexpr std::span<const " + type + "> " + name + ";\n";
    std::string text = "constexpr " + type + " " + name + "[] = {\n";
    for (const std::string& entry : entries) text += "    " + entry + ",\n";
    return text + "};\n";
}

void write_source(const std::string& output, const std::string& folder, const std::vector<PageFile>& slotted,
                  PathSlots slots, const std::vector<std::string>& script_hashes) {
    std::ostringstream out;
    out << "// Generated from " << folder << " by tools/pack_pages. Do not edit.\n"
        << "#include \"config/embedded_pages.hpp\"\n\n"
        << "namespace velmorant {\nnamespace {\n\n";
    for (size_t i = 0; i < slotted.size(); ++i) {
        out << "// " << slotted[i].path << ": " << slotted[i].bytes.size() << " bytes\n"
            << "constexpr uint8_t packed_" << i << "[" << slotted[i].packed.size() << "] = {"
            << byte_array(slotted[i].packed) << "\n};\n\n";
    }
    out << "constexpr PathSlots slots{" << slots.seed << "u, " << slots.d1 << "u, " << slots.d2 << "u};\n\n"
        << "constexpr PackedPageFile files[] = {\n";
    for (size_t i = 0; i < slotted.size(); ++i) {
        out << "    {" << quoted(slotted[i].path) << ", " << quoted(slotted[i].content_type) << ", packed_" << i << ", "
            << slotted[i].bytes.size() << "},\n";
    }
    out << "};\n\n";
    for (size_t i = 0; i < slotted.size(); ++i) {
        out << "static_assert(path_slot(" << quoted(slotted[i].path) << ", slots, " << slotted.size() << ") == " << i
            << ");\n";
    }
    std::vector<std::string> hash_entries;
    hash_entries.reserve(script_hashes.size());
    for (const std::string& hash : script_hashes) hash_entries.push_back(quoted(hash));
    std::vector<std::string> page_entries;  // no page has an inline script of its own
    for (const PageFile& file : slotted) {
        if (file.content_type == "text/html") page_entries.push_back("{" + quoted(file.path) + ", {}}");
    }
    out << "\n"
        << table("std::string_view", "script_hashes", hash_entries) << "\n"
        << table("PageScriptHashes", "page_script_hashes", page_entries) << "\n}  // namespace\n\n"
        << "const EmbeddedPages& embedded_pages() {\n"
        << "    static constexpr EmbeddedPages pages{slots, files, script_hashes, page_script_hashes};\n"
        << "    return pages;\n}\n\n}  // namespace velmorant\n";

    std::ofstream file(output, std::ios::binary);
    file << out.str();
    if (!file) fail("cannot write " + output);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) fail("usage: pack_pages <page-folder> <output.cpp> <file>...");
    std::string folder = argv[1];
    std::string output = argv[2];

    std::vector<PageFile> files;
    std::vector<std::string> script_hashes;
    for (int i = 3; i < argc; ++i) {
        std::string name = argv[i];
        PageFile file{"/" + name, content_type_of(name), read_file(folder + "/" + name), {}};
        file.packed = brotli_pack(file.bytes);
        std::string served = brotli_unpack(file.packed, file.bytes.size());
        if (served != file.bytes) fail(name + " does not survive packing");
        if (file.content_type == "text/javascript") script_hashes.push_back(script_hash_source(served));
        files.push_back(std::move(file));
    }

    PathSlots slots = find_slots(files);
    std::vector<PageFile> slotted(files.size());
    for (PageFile& file : files) {
        size_t slot = velmorant::path_slot(file.path, slots, files.size());
        slotted[slot] = std::move(file);
    }
    write_source(output, folder, slotted, slots, script_hashes);
    return 0;
}
