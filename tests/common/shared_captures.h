#pragma once
// Generated captures shared by the test processes of a build tree: the
// generator's writers run in the test program, and a capture made by one
// case's process serves every later one (see sharedFile).

#include "common/test_env.h"

#include <capture/capture.h>
#include <zelto/pcap_loader.h>

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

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

// Reads every sample capture of `model` back with zelto::PcapLoader:
// sample(options, message) before each capture's datagrams (false: skip
// it), datagram(data, length) for each, done(reader) after them. False,
// with `error`, when a capture cannot be made or opened.
template <class Sample, class Datagram, class Done>
bool forEachSampleDatagram(const std::string& model, Sample&& sample, Datagram&& datagram, Done&& done,
                           std::string* error = nullptr)
{
    const capture::CaptureModel* m = capture::findModel(model);
    if (!m) {
        if (error)
            *error = "no capture writer for " + model;
        return false;
    }
    for (const capture::CaptureOptions& options : m->samples) {
        std::string message;
        const std::string path = sampleCapture(model, options, &message);
        zelto::PcapLoader reader;
        if (path.empty() || reader.load(path) != 0) {
            if (error)
                *error = message;
            return false;
        }
        if (!sample(options, message))
            continue;
        reader.callback([&](const std::uint8_t* data, std::uint32_t n) {
            datagram(data, n);
            return 0;
        });
        while (reader.next() >= 0) {
        }
        done(reader);
    }
    return true;
}

// Up to `most` datagrams that `check` accepts (returns 0 for) of the sample
// captures of `model`, in their order; empty, with a failure, when one
// cannot be made.
template <class Check>
std::vector<std::vector<std::uint8_t>> sampleDatagrams(const std::string& model, Check check, std::size_t most)
{
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::string error;
    const bool made = forEachSampleDatagram(
        model, [](const capture::CaptureOptions&, const std::string&) { return true; },
        [&](const std::uint8_t* d, std::uint32_t n) {
            if (datagrams.size() < most && check(d, n) == 0)
                datagrams.emplace_back(d, d + n);
        },
        [](zelto::PcapLoader&) {}, &error);
    EXPECT_TRUE(made) << error;
    if (!made)
        datagrams.clear();
    return datagrams;
}

} // namespace nimbulo::test
