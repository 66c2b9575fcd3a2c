#pragma once
// The sensor-stack family's conformance suite: what every model's stack
// does in the program with the real plug-in (the category file and the
// auto-detecting loaders), on captures of the model's own writer. A model's
// test program instantiates it with its adapter, once per packet layout:
//
//   namespace conformance {
//   CONFORMANCE_SUITE(LirvanEvro, LirvanEvroConformance);
//   }
//
// which gives the suite "LirvanEvro/Conformance" (one CTest test). The
// adapter holds only what is the model's own:
//
//   struct Model {
//       using Traits;                     // the model's descriptor: names, node classes,
//                                         // check, packet time, frame detector, decoder
//       static QString trackName();       // the track's name once the writer's capture played
//       static constexpr const char* kRingName; // the packet buffer's ring cast name
//       static void writeCapture(const QString& path, const CaptureOptions& options);
//       static std::vector<CalibrationImport> calibrationImports();
//       // Only for a model the plug-in does not list (see ModelSetUp):
//       static void registerModel();
//       static void route(zelto::nimbulo::DetectingLoaderBase* probe);
//       // Only for a packet layout after a stack's first (see LayoutOf):
//       static constexpr bool kFurtherLayout = true;
//   };
//
// The cases (conformance_cases.cpp) are compiled once, in a library, and
// reach the model through the virtual functions of its StackAdapter (see
// conformance_stacks.h): only ModelAdapter is built per model.

#include "conformance_live.h"
#include "conformance_stacks.h"
#include "conformance_support.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace conformance {

// The suite's fixture; its cases are in conformance_cases.cpp.
class Conformance : public ::testing::TestWithParam<const StackAdapter*> {
protected:
    static constexpr std::uint16_t kPort = 2368;

    void SetUp() override;
    void TearDown() override;

    const StackAdapter& model() const { return *GetParam(); }

    // The writer's capture on a port. On another port than kPort it is
    // kPort's with every record readdressed, at its capture time: the writer
    // computes its scene once. Made once per build and shared by the
    // suite's processes (every case runs in one of its own).
    QString capture(std::uint16_t port = kPort);
    // The frames of the capture on kPort, found without the stack (once a
    // process).
    const std::vector<IndependentFrame>& frames();
    // A lighter copy of the writer's capture, for the cases that step or
    // reopen many times: every frame keeps its first and last packets, an
    // evenly spread few of the rest, and those in the millisecond its
    // successor starts in (a time cut splits there), each record at its
    // capture time. It plays as the same frames with fewer points.
    QString light(std::uint16_t port = kPort);
    // The frames of the light capture on kPort, found without the stack.
    const std::vector<IndependentFrame>& lightFrames();
    // A file of the model's made once per build and shared by the suite's
    // processes; `make` writes it to the path it is given.
    QString shared(const QString& name, const std::function<bool(const QString&)>& make) const;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The capture's datagrams with one of 2100 after datagram `at` (a packet
    // of frame 1): the writer's packet at the same place in a capture that
    // starts 79 years later, so it has the same angles.
    std::vector<Datagram> withADatagramOf2100(std::size_t& at);

    // A cursor well inside frame k: halfway to the next frame's start, or
    // to the frame's last packet for the last frame.
    static Time inside(const std::vector<IndependentFrame>& frames, std::size_t k);
    static std::int64_t wholeMs(Time t);
    static QString msText(Time t);

    QTemporaryDir dir_;

private:
    static constexpr std::size_t kLightPackets = 40; // about, a frame
    std::map<std::uint16_t, QString> captures_;
    bool lightChecked_ = false;
};

// How many vertices of a render buffer's vertex bytes are drawn: the size
// of drawnVertices(vertex), without the copy (in conformance_support.cpp).
long drawnCount(const QByteArray& vertex);

// gtest's listing names the parameter by its adapter's type.
void PrintTo(const StackAdapter* adapter, std::ostream* out);

// The name of a case's parameter: the adapter's type, e.g.
// "LirvanBelkConformance_1194u". Defined with the cases, so that a program
// that instantiates the suite links them.
std::string adapterName(const ::testing::TestParamInfo<const StackAdapter*>& info);

} // namespace conformance

// The suite for one model: `prefix` names it, the adapter type follows.
#define CONFORMANCE_SUITE(prefix, ...)                                                                     \
    INSTANTIATE_TEST_SUITE_P(prefix, Conformance, ::testing::Values(&::conformance::adapterOf<__VA_ARGS__>()), \
                             ::conformance::adapterName)
