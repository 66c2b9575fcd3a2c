#include "capture/capture.h"

#include <algorithm>

namespace nimbulo::capture {

// capture_models.inc: NIMBULO_CAPTURE_ENTRY(stem) for every models/<stem>.cpp.
#define NIMBULO_CAPTURE_ENTRY(stem) extern const CaptureModel nimbuloCaptureModel_##stem;
#include "capture_models.inc"
#undef NIMBULO_CAPTURE_ENTRY

const std::vector<const CaptureModel*>& models()
{
    static const std::vector<const CaptureModel*> sorted = [] {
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
    std::string text = "unknown model " + model;
    bool written = false;
    if (const CaptureModel* m = findModel(model))
        written = write(*m, path, options, text) == CaptureStatus::Written;
    if (message)
        *message = text;
    return written;
}

} // namespace nimbulo::capture
