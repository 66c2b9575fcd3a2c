// The FMCW stack as the plug-in's routing builds it: what one capture leaves
// in the stack that the next capture must not see.
#include "conformance_stacks.h"
#include "fmcw_adapter.h"

#include <capture/capture.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace zelto;
using namespace zelto::nimbulo;

namespace {

using Fmcw52 = FmcwLayoutConformance<2>;

QString write52(const QTemporaryDir& dir, const QString& name, const char* platform)
{
    const QString path = dir.filePath(name);
    std::string message;
    EXPECT_TRUE(::nimbulo::capture::writeCapture(
        "FMCW", path.toStdString(),
        {{"layout", "5.2"}, {"frames", "2"}, {"packets", "40"}, {"platform", platform}}, &message))
        << message;
    return path;
}

int headerPlatform(const QString& path)
{
    const auto datagrams = conformance::readDatagrams(path);
    return datagrams.empty() ? 0 : FMCW::platformVelocity(datagrams.front().data());
}

} // namespace

// The 5.2 blocks of sub-lidars 1 to 3 take the platform velocity the last
// sub-lidar 0 block carried: a second capture on the same stack starts
// without the first one's.
TEST(FmcwRouted, ASecondCaptureDoesNotInheritTheFirstsPlatformVelocity)
{
    QTemporaryDir dir;
    conformance::clearDataFolder();
    conformance::registerDefaultPlugin();
    const QString first = write52(dir, QStringLiteral("first.pcap"), "2.5");
    const QString second = write52(dir, QStringLiteral("second.pcap"), "-1");
    ASSERT_NE(headerPlatform(first), headerPlatform(second));

    conformance::Stacks<Fmcw52> s;
    ASSERT_TRUE(s.open(first));
    auto* frb = s.renderBuffer(2368);
    s.step(2368, s.clip(2368)->begin() + std::chrono::milliseconds(1));
    ASSERT_TRUE(frb->status_.latched.load());
    EXPECT_EQ(frb->status_.latch.load(), headerPlatform(first));

    ASSERT_TRUE(s.open(second));
    ASSERT_EQ(s.renderBuffer(2368), frb) << "the same stack takes the second capture";
    EXPECT_FALSE(frb->status_.latched.load()) << "nothing latched before the second capture plays";
    s.step(2368, s.clip(2368)->begin() + std::chrono::milliseconds(1));
    EXPECT_EQ(frb->status_.latch.load(), headerPlatform(second));
}
