// Fails when a firmware folder includes a header of a folder above it, or
// when two folders include each other. Reads the include lines only.
//   check_layers <source root> <folder>...
// The folders come from the bottom up, as the build adds them (KKT_LAYERS),
// so the order is written once.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layers from the bottom up: a folder may include its own headers and
// those of the folders listed before it. docs/architecture.md draws the same.
std::vector<std::string> kLayers;

int layerOf(const std::string& folder) {
    for (std::size_t i = 0; i < kLayers.size(); ++i)
        if (kLayers[i] == folder) return static_cast<int>(i);
    return -1;
}

// The folder of a quoted include such as "fs/fs_link.h", or empty.
std::string includedFolder(std::string_view line) {
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string_view::npos || line[p] != '#') return {};
    line.remove_prefix(p + 1);
    p = line.find_first_not_of(" \t");
    if (p == std::string_view::npos || line.substr(p, 7) != "include") return {};
    line.remove_prefix(p + 7);
    p = line.find('"');
    if (p == std::string_view::npos) return {};
    line.remove_prefix(p + 1);
    const std::size_t slash = line.find('/');
    const std::size_t quote = line.find('"');
    if (slash == std::string_view::npos || quote == std::string_view::npos || slash > quote)
        return {};
    return std::string(line.substr(0, slash));
}

bool isSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <source root> <folder>...\n", argv[0]);
        return 2;
    }
    kLayers.assign(argv + 2, argv + argc);
    const fs::path root = argv[1];
    int faults = 0;
    std::map<std::pair<std::string, std::string>, std::string> edges;  // -> first file
    for (const std::string& folder : kLayers) {
        const fs::path dir = root / folder;
        if (!fs::is_directory(dir)) {
            std::fprintf(stderr, "missing folder %s\n", folder.c_str());
            ++faults;
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            std::ifstream in(entry.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                const std::string to = includedFolder(line);
                if (to.empty() || to == folder) continue;
                const std::string where =
                    fs::relative(entry.path(), root).string() + ":" + std::to_string(n);
                edges.emplace(std::make_pair(folder, to), where);
                const int target = layerOf(to);
                if (target < 0) {
                    // Generated headers ("kkt/build_config.h") sit outside the tree.
                    if (to == "kkt") continue;
                    std::fprintf(stderr, "%s: includes %s/, which is no firmware layer\n",
                                 where.c_str(), to.c_str());
                    ++faults;
                } else if (target > layerOf(folder)) {
                    std::fprintf(stderr, "%s: %s/ includes %s/, a layer above it\n", where.c_str(),
                                 folder.c_str(), to.c_str());
                    ++faults;
                }
            }
        }
    }
    std::set<std::pair<std::string, std::string>> reported;
    for (const auto& [edge, where] : edges) {
        auto back = edges.find({edge.second, edge.first});
        if (back == edges.end() || reported.count({edge.second, edge.first})) continue;
        reported.insert(edge);
        std::fprintf(stderr, "%s/ and %s/ include each other (%s, %s)\n", edge.first.c_str(),
                     edge.second.c_str(), where.c_str(), back->second.c_str());
        ++faults;
    }
    if (faults == 0) std::printf("layering holds over %zu folders\n", kLayers.size());
    return faults == 0 ? 0 : 1;
}
