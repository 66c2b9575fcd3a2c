// Traits that name their roles right (CASE 0) or wrong (every other CASE);
// check_roles.cmake compiles each and expects the wrong ones to fail with
// the message that names the hook.

#include "family/model_roles.h"

#include <cstdint>

using namespace zelto::nimbulo;
using zelto::Time;

namespace {

struct Detector {
    void feed(const std::uint8_t*, std::uint32_t, PcapFrameRenderBufferBase*) {}
    std::uint64_t frame() const { return 0; }
};
struct FieldDetector : Detector {
    int field() const { return 0; }
};
struct Calibration {};
struct Status {};
struct Point {};
struct FieldPacket {
    int field = 0;
};

struct Plain {
    using Packet = int;
    using Detector = ::Detector;
    using Calibration = ::Calibration;
    using Status = ::Status;
    using Point = ::Point;
    static int checkedTime(const std::uint8_t*, std::uint32_t, Time&) { return 0; }
    static QString lidarName(unsigned, unsigned) { return {}; }
};

#if CASE == 0
// Every role with its members.
struct Traits : Plain {
    using Roles = ModelRoles<role::StreamCheck, role::ScanState, role::LiveDetector, role::TrackName,
                             role::DecodesInPlace, role::MirrorFields, role::PlaysByMode>;
    using Packet = FieldPacket;
    struct ScanState {
        Time time{};
        int clock = 0;
    };
    static int checkedTime(const std::uint8_t*, std::uint32_t, ScanState&) { return 0; }
    static int streamCheckedTime(const std::uint8_t*, std::uint32_t, ScanState&) { return 0; }
    using Detector = FieldDetector;
    using LiveDetector = FieldDetector;
    static QString trackName(PcapFrameRenderBufferBase&, unsigned, unsigned) { return {}; }
    template <class Done>
    static unsigned decodeInPlace(Calibration&, Status&, const std::uint8_t*, std::uint32_t, std::uint32_t, Point*,
                                  Done&&)
    {
        return 0;
    }
};
static_assert(RolesOf<Traits>::kStreamCheck && RolesOf<Traits>::kPlaysByMode);
static_assert(std::is_same_v<ScanState<Traits>, Traits::ScanState>);
#elif CASE == 1
// No role list at all.
struct Traits : Plain {};
#elif CASE == 2
// A misspelt role.
struct Traits : Plain {
    using Roles = ModelRoles<role::StreamChecks>;
};
#elif CASE == 3
// A misspelt hook of a named role.
struct Traits : Plain {
    using Roles = ModelRoles<role::StreamCheck>;
    static int streamCheckTime(const std::uint8_t*, std::uint32_t, Time&) { return 0; }
};
#elif CASE == 4
// A misspelt hook of a named role.
struct Traits : Plain {
    using Roles = ModelRoles<role::LiveDetector>;
    using LiveDetecter = ::Detector;
};
#elif CASE == 5
// A role half given: the state has no time.
struct Traits : Plain {
    using Roles = ModelRoles<role::ScanState>;
    struct ScanState {
        int clock = 0;
    };
    static int checkedTime(const std::uint8_t*, std::uint32_t, ScanState&) { return 0; }
};
#elif CASE == 6
// A role half given: the stream's detector gives no field.
struct Traits : Plain {
    using Roles = ModelRoles<role::MirrorFields, role::LiveDetector>;
    using Packet = FieldPacket;
    using Detector = FieldDetector;
    using LiveDetector = ::Detector;
};
#elif CASE == 7
// A hook given without its role.
struct Traits : Plain {
    using Roles = ModelRoles<>;
    static int streamCheckedTime(const std::uint8_t*, std::uint32_t, Time&) { return 0; }
};
#elif CASE == 8
// A hook given without its role.
struct Traits : Plain {
    using Roles = ModelRoles<>;
    template <class Done>
    static unsigned decodeInPlace(Calibration&, Status&, const std::uint8_t*, std::uint32_t, std::uint32_t, Point*,
                                  Done&&)
    {
        return 0;
    }
};
#elif CASE == 9
// Something that is no role.
struct Traits : Plain {
    using Roles = ModelRoles<int>;
};
#elif CASE == 10
// A role half given: the packet record has no place for the field.
struct Traits : Plain {
    using Roles = ModelRoles<role::MirrorFields>;
    using Detector = FieldDetector;
};
#elif CASE == 11
// A packet that keeps a field the loaders would never fill.
struct Traits : Plain {
    using Roles = ModelRoles<>;
    using Packet = FieldPacket;
};
#endif

} // namespace

// Where the family reads the roles.
int readsRoles()
{
    ScanState<Traits> state{};
    return streamCheckedTime<Traits>(nullptr, 0, state) + int(sizeof(LiveDetector<Traits>));
}
