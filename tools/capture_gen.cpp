// nimbulo-capture-gen: writes a pcap capture of synthesized sensor packets.
//
//   nimbulo-capture-gen --model MODEL --out FILE [model options]
//   nimbulo-capture-gen --model LirvanEvro --out scene.pcap [--lasers 32|16]
//       [--blocks N] [--no-seq] [--rotations N] [--rpm N] [--port N]
//       [--start SECONDS]
//
// The packets scan a synthetic scene (a floor, the walls of a hall and a
// few boxes) with the inverse of the decoder's geometry and the default
// calibration, so decoded points land on the scene's surfaces. The models
// and their options come from the capture table (capture/capture.h).
#include "capture/capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace nimbulo::capture;

namespace {

constexpr const char* kDefaultModel = "LirvanEvro";

void printModels(std::FILE* out)
{
    std::fprintf(out, "known models:");
    for (const std::string& name : modelNames())
        std::fprintf(out, " %s", name.c_str());
    std::fprintf(out, "\n");
}

void printUsage(const CaptureModel& model)
{
    std::fprintf(stderr, "usage: nimbulo-capture-gen --model %s --out FILE %s\n", model.name.c_str(),
                 model.usage.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // The model decides which options take a value, so it is found first.
    std::string modelName = kDefaultModel;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--model") == 0)
            modelName = argv[++i];
    const CaptureModel* model = findModel(modelName);
    if (!model) {
        std::fprintf(stderr, "nimbulo-capture-gen: unknown model %s\n", modelName.c_str());
        printModels(stderr);
        return int(CaptureStatus::BadOptions);
    }

    std::string out;
    CaptureOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto spec = std::find_if(model->options.begin(), model->options.end(),
                                       [&](const OptionSpec& s) { return "--" + s.name == a; });
        const bool known = a == "--model" || a == "--out" || spec != model->options.end();
        if (!known) {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            printUsage(*model);
            return int(CaptureStatus::BadOptions);
        }
        if (spec != model->options.end() && !spec->takesValue) {
            options[spec->name] = "";
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", a.c_str());
            printUsage(*model);
            return int(CaptureStatus::BadOptions);
        }
        const std::string value = argv[++i];
        if (a == "--out")
            out = value;
        else if (a != "--model")
            options[spec->name] = value;
    }
    if (out.empty()) {
        printUsage(*model);
        return int(CaptureStatus::BadOptions);
    }

    std::string message;
    const CaptureStatus status = write(*model, out, options, message);
    if (status == CaptureStatus::Written) {
        std::printf("%s\n", message.c_str());
    } else {
        std::fprintf(stderr, "nimbulo-capture-gen: %s\n", message.c_str());
        if (status == CaptureStatus::BadOptions)
            printUsage(*model);
    }
    return int(status);
}
