/*
 * Collects the model writers, each defined in its own source file, into one sorted table and
 * dispatches capture requests to them. A request by name goes from writeCapture through findModel
 * to write, which vets the option keys before handing over to the model's own function. The
 * remaining functions are helpers that writers call while building packets.
 */
#include "capture/capture.h"

#include <zelto/capture_writer.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace nimbulo::capture {

// capture_models.inc: NIMBULO_CAPTURE_ENTRY(stem) for every models/<stem>.cpp.
#define NIMBULO_CAPTURE_ENTRY(stem) extern const CaptureModel nimbuloCaptureModel_##stem;
#include "capture_models.inc"
#undef NIMBULO_CAPTURE_ENTRY

// Built on the first call and shared afterwards. The sort reads name strings that other source
// files construct, so call this only once static initialisation is over.
const std::vector<const CaptureModel*>& models()
{
    static const std::vector<const CaptureModel*> sorted = [] {
// The same list is included a second time with the macro now expanding to an address, so
// declarations and table entries cannot drift apart.
#define NIMBULO_CAPTURE_ENTRY(stem) &nimbuloCaptureModel_##stem,
        std::vector<const CaptureModel*> v{
#include "capture_models.inc"
        };
#undef NIMBULO_CAPTURE_ENTRY
        std::sort(v.begin(), v.end(), [](const CaptureModel* a, const CaptureModel* b) { return a->name < b->name; });
        return v;
    }();
    return sorted;
}

std::vector<std::string> modelNames()
{
    std::vector<std::string> names;
    for (const CaptureModel* m : models())
        names.push_back(m->name);
    return names;
}

// Matches the exact, case-sensitive name. The result points to a static object and is null when
// nothing matches.
const CaptureModel* findModel(const std::string& name)
{
    for (const CaptureModel* m : models())
        if (m->name == name)
            return m;
    return nullptr;
}

CaptureStatus write(const CaptureModel& model, const std::string& path, const CaptureOptions& options,
                    std::string& message)
{
    for (const auto& option : options) {
        const std::string& key = option.first;
        const auto spec = std::find_if(model.options.begin(), model.options.end(),
                                       [&](const OptionSpec& s) { return s.name == key; });
        if (spec == model.options.end()) {
            message = "unknown option --" + key;
            return CaptureStatus::BadOptions;
        }
        // The opposite case, an empty value for an option that needs one, passes through here and
        // is left to the writer.
        if (!spec->takesValue && !option.second.empty()) {
            message = "--" + key + " takes no value";
            return CaptureStatus::BadOptions;
        }
    }
    return model.write(path, options, message);
}

bool writeCapture(const std::string& model, const std::string& path, const CaptureOptions& options,
                  std::string* message)
{
    // This text survives only when the lookup fails; otherwise write receives it and replaces it
    // with its own reason or summary.
    std::string text = "unknown model " + model;
    bool written = false;
    if (const CaptureModel* m = findModel(model))
        written = write(*m, path, options, text) == CaptureStatus::Written;
    if (message)
        *message = text;
    return written;
}

// The pointer refers into the map, so it is valid only while that entry is unchanged. A flag that
// was given yields an empty string, not null, so test for presence with null.
const char* optionValue(const CaptureOptions& options, const char* key)
{
    const auto it = options.find(key);
    return it == options.end() ? nullptr : it->second.c_str();
}

// For 1700000000.25 the fields become 123, 11, 14, 22, 13, 20 and the microseconds 250000.
void utcFields(double t, std::uint8_t fields[6], std::uint32_t& microseconds)
{
    const std::time_t secs = std::time_t(t);
    std::tm cal{};
    gmtime_r(&secs, &cal);
    fields[0] = std::uint8_t(cal.tm_year), fields[1] = std::uint8_t(cal.tm_mon + 1);
    fields[2] = std::uint8_t(cal.tm_mday), fields[3] = std::uint8_t(cal.tm_hour);
    fields[4] = std::uint8_t(cal.tm_min), fields[5] = std::uint8_t(cal.tm_sec);
    microseconds = std::uint32_t(std::lround((t - double(secs)) * 1e6)) % 1000000u;
}

void writeCorrectionsReply(zelto::CaptureWriter& writer, double t, const std::vector<std::uint8_t>& file)
{
    std::vector<std::uint8_t> reply = {0x47, 0x74, 0x05, 0x00};
    const std::uint32_t n = std::uint32_t(file.size());
    // Appends the length with its most significant byte first: 300 bytes give 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        reply.push_back(std::uint8_t(n >> shift));
    reply.insert(reply.end(), file.begin(), file.end());
    writer.tcp(std::int64_t(std::llround(t * 1e9)), 9347, reply.data(), std::uint32_t(reply.size()));
}

} // namespace nimbulo::capture
