#pragma once
// Synthetic captures of every sensor model we generate, written through
// zelto::CaptureWriter. The tool nimbulo-capture-gen and the tests share this
// table, so a test can make a capture of any model without spawning the tool.
//
// A model adds its writer in one place: a file of its own,
// tools/capture/models/<stem>.cpp (picked up by the build), that defines
//     NIMBULO_CAPTURE_MODEL(<stem>){"LirvanEvro", usage, options, samples, &writeEvro};
// inside namespace nimbulo::capture.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelto {
class CaptureWriter;
}

namespace nimbulo::capture {

// Option name (as on the command line, without "--") -> value; flags map to "".
using CaptureOptions = std::map<std::string, std::string>;

// Doubles as the tool's exit code.
enum class CaptureStatus : int { Written = 0, CannotWrite = 1, BadOptions = 2 };

struct OptionSpec {
    std::string name;
    bool takesValue = true;
};

// Writes a capture to `path`. `message` gets the one-line summary when the
// capture is written, the reason otherwise. Option keys are already known to
// be the model's own; their values are the writer's to check.
using WriteFn = CaptureStatus (*)(const std::string& path, const CaptureOptions& options, std::string& message);

struct CaptureModel {
    std::string name;
    // The model's options as the usage line shows them after "--out FILE".
    std::string usage;
    std::vector<OptionSpec> options;
    // Small captures that together hold every packet layout the writer
    // makes: fuzz seeds and the cases of per-model suites.
    std::vector<CaptureOptions> samples;
    WriteFn write = nullptr;
};

// Every registered model, by name.
const std::vector<const CaptureModel*>& models();
std::vector<std::string> modelNames();
const CaptureModel* findModel(const std::string& name);

// Refuses keys the model does not know and values given to flags, then
// lets the model's writer check the values and write.
CaptureStatus write(const CaptureModel& model, const std::string& path, const CaptureOptions& options,
                    std::string& message);

// False for an unknown model, bad options or a file that cannot be written;
// `message` (when given) says why, or summarises the capture.
bool writeCapture(const std::string& model, const std::string& path, const CaptureOptions& options = {},
                  std::string* message = nullptr);

// For writers: an option's text, null when it was not given.
const char* optionValue(const CaptureOptions& options, const char* key);
// For writers: the six UTC calendar bytes the sensors send (years since
// 1900, month 1..12, day, hour, minute, second) and the microseconds of `t`.
void utcFields(double t, std::uint8_t fields[6], std::uint32_t& microseconds);
// For writers: a corrections file as a sensor answers the Dorvo corrections
// command (the 8-byte reply header, then the file), a TCP payload at `t`.
void writeCorrectionsReply(zelto::CaptureWriter& writer, double t, const std::vector<std::uint8_t>& file);

} // namespace nimbulo::capture

// The build lists every models/<stem>.cpp in the table by its stem, so the
// table names each writer and no linker drops one from the static library.
#define NIMBULO_CAPTURE_MODEL(stem)                          \
    extern const CaptureModel nimbuloCaptureModel_##stem; \
    const CaptureModel nimbuloCaptureModel_##stem
