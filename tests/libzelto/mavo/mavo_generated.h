#pragma once

// The capture generator's Mavo corrections of one version, as file bytes.

#include <capture/capture.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mavo_test {

// Writes a one-packet capture and its corrections file of `version` (1 to
// 4) into `folder` and reads the file back; empty, with `message`, when the
// generator refused.
inline std::vector<std::uint8_t> generatedDat(const std::string& folder, int version, std::string& message)
{
    const std::string dat = folder + "/c.dat";
    if (!nimbulo::capture::writeCapture("Mavo", folder + "/c.pcap",
                                        {{"frames", "1"}, {"packets", "1"}, {"corrections", dat},
                                         {"corrections-version", std::to_string(version)}},
                                        &message))
        return {};
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(dat.c_str(), "rb")) {
        bytes.resize(20000);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    return bytes;
}

}  // namespace mavo_test
