// Runs a fuzz target over files and folders of inputs, so that every build compiles the
// targets and the test suite replays their corpora.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each argument goes to RunFile, a directory first being expanded into the regular files below it
// at any depth. RunFile reads one file whole and hands its bytes to the linked-in entry point,
// whose result is ignored, so only unreadable files and an empty run affect the exit status.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int RunFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& item : std::filesystem::recursive_directory_iterator(arg))
                if (item.is_regular_file())
                    files.push_back(item.path());
            // Directory iteration has no specified order; sorting makes each run replay a folder
            // in the same sequence.
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                failures += RunFile(file);
                ++count;
            }
        } else {
            failures += RunFile(arg);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    // With no arguments or only empty folders, count stays 0 and the status is 1, so a missing
    // corpus cannot pass. Unreadable files are counted too.
    return failures == 0 && count > 0 ? 0 : 1;
}
