// Build-time tool: packs source files into the generated asset table.
//   orbik_pack_assets OUTPUT.cpp [NAME PATH]...
// NAME is the lookup key ("/" as separator); pairs keep any byte of a name or path usable.
#include "packed_file.hpp"
#include "table_writer.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using orbik::assets::packer::PackedFile;

std::vector<PackedFile> pack_all(int argc, char** argv)
{
    std::vector<PackedFile> files;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (*argv[i] == '\0') throw std::runtime_error(std::string("empty asset name for ") + argv[i + 1]);
        files.push_back(orbik::assets::packer::pack_file(argv[i], argv[i + 1]));
    }
    // std::string compares through char_traits<char>, which orders bytes as unsigned: byte order.
    std::ranges::sort(files, {}, &PackedFile::name);
    const auto dup = std::ranges::adjacent_find(files, {}, &PackedFile::name);
    if (dup != files.end()) throw std::runtime_error("asset name given twice: " + dup->name);
    return files;
}

// Writes beside the target and renames, so an interrupted build never leaves half a table.
void write_output(const std::filesystem::path& output, const std::vector<PackedFile>& files)
{
    auto temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        orbik::assets::packer::write_table(out, files);
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, output);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc % 2 != 0) {
        std::cerr << "usage: orbik_pack_assets OUTPUT.cpp [NAME PATH]...\n";
        return 2;
    }
    try {
        write_output(argv[1], pack_all(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "orbik_pack_assets: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
