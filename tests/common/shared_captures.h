#pragma once
// Generated captures shared by the test processes of a build tree: the
// generator's writers run in the test program, and a capture made by one
// case's process serves every later one (see sharedFile).

#include "common/test_env.h"

#include <capture/capture.h>

#include <QString>

#include <string>

namespace nimbulo::test {

// The generator's capture of `model` with `options`, made once per build of
// the test program. `message` gets the writer's summary, or the model and
// its options when the capture was made before. Empty (message: why) when
// the writer refuses.
inline std::string sampleCapture(const std::string& model, const capture::CaptureOptions& options,
                                 std::string* message = nullptr)
{
    std::string name = "sample_" + model;
    for (const auto& [key, value] : options)
        name += "_" + key + (value.empty() ? std::string() : "-" + value);
    std::string said = name.substr(7);
    const QString path = sharedFile(QString::fromStdString(name) + QStringLiteral(".pcap"), [&](const QString& out) {
        return capture::writeCapture(model, out.toStdString(), options, &said);
    });
    if (message)
        *message = said;
    return path.toStdString();
}

} // namespace nimbulo::test
