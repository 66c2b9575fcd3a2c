// nimbulo-fuzz-seeds MODEL DIR: writes the datagrams of MODEL's sample
// captures into DIR, one file each, as a libFuzzer seed corpus, and prints
// the longest input the fuzzer should try. MODEL may also name a target
// that reads no single model's datagrams (see seedInputs).
#include "fuzz/stack_fuzz.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: nimbulo-fuzz-seeds MODEL DIR\n");
        return 2;
    }
    std::string error;
    auto seeds = nimbulo::fuzz::seedInputs(argv[1]);
    if (seeds.empty())
        seeds = nimbulo::fuzz::seedDatagrams(argv[1], &error);
    if (seeds.empty()) {
        std::fprintf(stderr, "nimbulo-fuzz-seeds: %s\n", error.c_str());
        return 1;
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(argv[2]) + "/seed-" + std::to_string(i);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "nimbulo-fuzz-seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu\n", nimbulo::fuzz::maxInputLength(seeds));
    return 0;
}
