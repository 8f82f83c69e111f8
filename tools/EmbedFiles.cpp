// Build-time tool: turns files into one C++ source that embeds their bytes
// and a lookup by original file name.
//
// Usage: vesk_embed_files <output.cpp> <namespace> <file>...
// The generated source defines, inside the namespace:
//   struct EmbeddedFile { const char* name; const unsigned char* data; std::size_t size; };
//   const EmbeddedFile* findEmbeddedFile(const char* name);   // nullptr when unknown
//   const EmbeddedFile* embeddedFiles(); std::size_t embeddedFileCount();

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s <output.cpp> <namespace> <file>...\n", argv[0]);
        return 2;
    }
    const std::string outputPath = argv[1];
    const std::string ns = argv[2];
    std::string out;
    out += "// Generated at build time by vesk_embed_files; do not edit.\n";
    out += "#include <cstddef>\n#include <cstring>\n\nnamespace " + ns + "\n{\n";
    out += "struct EmbeddedFile { const char* name; const unsigned char* data; std::size_t size; };\n\n";

    std::vector<std::pair<std::string, std::size_t>> entries;
    for (int i = 3; i < argc; ++i)
    {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in)
        {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string symbol = "file" + std::to_string(i - 3);
        out += "static const unsigned char " + symbol + "[] = {";
        for (std::size_t b = 0; b < bytes.size(); ++b)
        {
            if (b % 32 == 0)
                out += "\n";
            out += std::to_string(static_cast<unsigned>(bytes[b]));
            out += ',';
        }
        if (bytes.empty())
            out += "0";
        out += "};\n";
        entries.emplace_back(std::filesystem::path(argv[i]).filename().string(), bytes.size());
    }

    out += "\nstatic const EmbeddedFile table[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += "    {\"" + entries[i].first + "\", file" + std::to_string(i) + ", " + std::to_string(entries[i].second) +
               "},\n";
    if (entries.empty())
        out += "    {\"\", nullptr, 0},\n";
    out += "};\n\n";
    out += "const EmbeddedFile* embeddedFiles() { return table; }\n";
    out += "std::size_t embeddedFileCount() { return " + std::to_string(entries.size()) + "; }\n";
    out += "const EmbeddedFile* findEmbeddedFile(const char* name)\n{\n";
    out += "    for (std::size_t i = 0; i < embeddedFileCount(); ++i)\n";
    out += "        if (std::strcmp(table[i].name, name) == 0)\n            return &table[i];\n";
    out += "    return nullptr;\n}\n} // namespace " + ns + "\n";

    // Only replace the output when it changed, so dependants do not rebuild.
    std::ifstream existing(outputPath, std::ios::binary);
    if (existing)
    {
        const std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
        if (old == out)
            return 0;
    }
    std::ofstream file(outputPath, std::ios::binary);
    file << out;
    return file ? 0 : 1;
}
