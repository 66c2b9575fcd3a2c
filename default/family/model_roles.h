#pragma once

// The roles a model takes beyond the plain ones. Every model's traits say
// which, by name, and the family reads a role only from that list:
//
//   using Roles = ModelRoles<role::StreamCheck, role::ScanState>;
//   using Roles = ModelRoles<>;   // none
//
// A role named without its members (or with them misspelt), and a role's
// member given without the role, fail to compile with a message naming the
// member: neither can fall back to the plain behaviour unnoticed.
//
//   role::StreamCheck     streamCheckedTime(data, length, state): the check and
//                         time of the receive thread, whose rules differ from
//                         checkedTime's (LirvanSuvo). Otherwise checkedTime
//                         serves both loaders.
//   role::ScanState       ScanState, holding the previous accepted time as
//                         `time`: what one scan or stream keeps for the time
//                         rule beyond that time; the checks take it in place
//                         of the Time (LirvanEvro's calendar, LirvanBelk's
//                         clock). Otherwise the state is the Time alone.
//   role::LiveDetector    LiveDetector: the stream's frame detector where it
//                         differs from the file scan's Detector (LirvanFenn's
//                         live field rule, LirvanIvra's and Mavo's sequence
//                         logs). Otherwise Detector serves both.
//   role::TrackName       trackName(frb, lasers, blocks): the track's name by
//                         the render buffer, not by the counts alone
//                         (LirvanFenn, LirvanKelo). Otherwise lidarName.
//   role::DecodesInPlace  decodeInPlace(calibration, status, data, length, row,
//                         records, done) (see family/parser_core.h): the
//                         decoder writes a packet's records into its row
//                         (LirvanEvro, LirvanDask, LirvanKelo, Mavo).
//                         Otherwise decode's sink form. With
//                         role::MirrorFields it may also take the packet's
//                         field: decodeInPlace(calibration, status, data,
//                         length, row, field, records, done) (LirvanGavo).
//   role::MirrorFields    both detectors give field(), each datagram's mirror
//                         field, which the clips keep and the Packet record
//                         carries as `field` to the decoder (LirvanFenn).
//   role::PlaysByMode     the stream clip keeps packets by time or by whole
//                         frames as the render buffer plays (LirvanDask,
//                         LirvanKelo).
//
// A model whose Input is FilePerFrame gives no Detector: its frames are
// files and no packet starts one.

#include "frame_input.h"

#include <zelto/time.h>

#include <QString>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace zelto::nimbulo {

class PcapFrameRenderBufferBase;

namespace role {
struct StreamCheck {};
struct ScanState {};
struct LiveDetector {};
struct TrackName {};
struct DecodesInPlace {};
struct MirrorFields {};
struct PlaysByMode {};
} // namespace role

template <class... Roles>
struct ModelRoles {};

namespace detail::roles {

template <class Piece>
constexpr bool kIsRole = std::is_same_v<Piece, role::StreamCheck> || std::is_same_v<Piece, role::ScanState> ||
                         std::is_same_v<Piece, role::LiveDetector> || std::is_same_v<Piece, role::TrackName> ||
                         std::is_same_v<Piece, role::DecodesInPlace> || std::is_same_v<Piece, role::MirrorFields> ||
                         std::is_same_v<Piece, role::PlaysByMode>;

template <class List>
struct IsList : std::false_type {};
template <class... Pieces>
struct IsList<ModelRoles<Pieces...>> : std::bool_constant<(kIsRole<Pieces> && ...)> {};

template <class List, class Piece>
struct Names : std::false_type {};
template <class... Pieces, class Piece>
struct Names<ModelRoles<Pieces...>, Piece> : std::bool_constant<(std::is_same_v<Pieces, Piece> || ...)> {};

// Whether a member is there: read by the checks below only, never to pick
// a behaviour.
template <class T, template <class> class Member, class = void>
struct Given : std::false_type {};
template <class T, template <class> class Member>
struct Given<T, Member, std::void_t<Member<T>>> : std::true_type {};
template <class T, template <class> class Member>
constexpr bool kGiven = Given<T, Member>::value;

template <class T>
using ScanStateMember = typename T::ScanState;
template <class T>
using ScanStateTime = std::enable_if_t<std::is_same_v<decltype(std::declval<typename T::ScanState&>().time), Time>>;
template <class T>
using LiveDetectorMember = typename T::LiveDetector;
template <class T>
using FieldMember = std::enable_if_t<std::is_convertible_v<decltype(std::declval<const T&>().field()), int>>;
template <class T>
using PacketFieldMember = std::enable_if_t<std::is_convertible_v<decltype(std::declval<typename T::Packet&>().field), int>>;
template <class T>
using TrackNameMember = std::enable_if_t<std::is_convertible_v<
    decltype(T::trackName(std::declval<PcapFrameRenderBufferBase&>(), 0u, 0u)), QString>>;
struct BlocksDone {
    void operator()(unsigned, unsigned) const {}
};
template <class T>
using DecodeInPlaceMember = std::enable_if_t<std::is_convertible_v<
    decltype(T::decodeInPlace(std::declval<typename T::Calibration&>(), std::declval<typename T::Status&>(),
                              std::declval<const std::uint8_t*>(), std::uint32_t{}, std::uint32_t{},
                              std::declval<typename T::Point*>(), BlocksDone{})),
    unsigned>>;
// A mirror-field model's in-place decoder may also take the field its
// packet carries, after the row.
template <class T>
using DecodeInPlaceByFieldMember = std::enable_if_t<std::is_convertible_v<
    decltype(T::decodeInPlace(std::declval<typename T::Calibration&>(), std::declval<typename T::Status&>(),
                              std::declval<const std::uint8_t*>(), std::uint32_t{}, std::uint32_t{}, int{},
                              std::declval<typename T::Point*>(), BlocksDone{})),
    unsigned>>;
template <class State>
struct StreamCheckOver {
    template <class T>
    using Member = std::enable_if_t<std::is_convertible_v<
        decltype(T::streamCheckedTime(std::declval<const std::uint8_t*>(), std::uint32_t{}, std::declval<State&>())),
        int>>;
};

template <class Traits, bool Own>
struct StateOf {
    using type = Time;
};
template <class Traits>
struct StateOf<Traits, true> {
    using type = typename Traits::ScanState;
};
// The detector of a model whose frames are files: no packet starts one.
struct NoFrameDetector {
    void feed(const std::uint8_t*, std::uint32_t, PcapFrameRenderBufferBase*) {}
    std::uint64_t frame() const { return 0; }
};

template <class Traits, bool Files>
struct FileOf {
    using type = typename Traits::Detector;
};
template <class Traits>
struct FileOf<Traits, true> {
    using type = NoFrameDetector;
};

// A model's Input, PacketBatch where it names none.
template <class Traits, class = void>
struct InputOf {
    using type = PacketBatch;
};
template <class Traits>
struct InputOf<Traits, std::void_t<typename Traits::Input>> {
    using type = typename Traits::Input;
};
template <class Traits>
constexpr bool kFilePerFrame = std::is_same_v<typename InputOf<Traits>::type, FilePerFrame>;

template <class Traits, bool Own>
struct LiveOf {
    using type = typename FileOf<Traits, kFilePerFrame<Traits>>::type;
};
template <class Traits>
struct LiveOf<Traits, true> {
    using type = typename Traits::LiveDetector;
};

} // namespace detail::roles

// The roles a model's traits name, checked once for the whole family.
template <class Traits>
struct RolesOf {
    using List = typename Traits::Roles;
    static_assert(detail::roles::IsList<List>::value,
                  "Roles: a model's traits state `using Roles = ModelRoles<...>;` of role:: pieces");
    template <class Piece>
    static constexpr bool kNames = detail::roles::Names<List, Piece>::value;

    static constexpr bool kStreamCheck = kNames<role::StreamCheck>;
    static constexpr bool kScanState = kNames<role::ScanState>;
    static constexpr bool kLiveDetector = kNames<role::LiveDetector>;
    static constexpr bool kTrackName = kNames<role::TrackName>;
    static constexpr bool kDecodesInPlace = kNames<role::DecodesInPlace>;
    static constexpr bool kMirrorFields = kNames<role::MirrorFields>;
    static constexpr bool kPlaysByMode = kNames<role::PlaysByMode>;

    static_assert(!kScanState || detail::roles::kGiven<Traits, detail::roles::ScanStateMember>,
                  "role::ScanState: the traits give no ScanState");
    static_assert(!kScanState || detail::roles::kGiven<Traits, detail::roles::ScanStateTime>,
                  "role::ScanState: the traits' ScanState holds no Time `time`");
    static_assert(kScanState || !detail::roles::kGiven<Traits, detail::roles::ScanStateMember>,
                  "ScanState is given: name role::ScanState in the traits' Roles");
    using State = typename detail::roles::StateOf<Traits, kScanState && detail::roles::kGiven<
                                                                             Traits, detail::roles::ScanStateMember>>::type;

    static_assert(!kStreamCheck ||
                      detail::roles::kGiven<Traits, detail::roles::StreamCheckOver<State>::template Member>,
                  "role::StreamCheck: the traits give no streamCheckedTime(data, length, state)");
    static_assert(kStreamCheck ||
                      !detail::roles::kGiven<Traits, detail::roles::StreamCheckOver<State>::template Member>,
                  "streamCheckedTime is given: name role::StreamCheck in the traits' Roles");

    static_assert(!kLiveDetector || detail::roles::kGiven<Traits, detail::roles::LiveDetectorMember>,
                  "role::LiveDetector: the traits give no LiveDetector");
    static_assert(kLiveDetector || !detail::roles::kGiven<Traits, detail::roles::LiveDetectorMember>,
                  "LiveDetector is given: name role::LiveDetector in the traits' Roles");
    static constexpr bool kFilePerFrame = detail::roles::kFilePerFrame<Traits>;
    using File = typename detail::roles::FileOf<Traits, kFilePerFrame>::type;
    using Live = typename detail::roles::LiveOf<Traits, kLiveDetector && detail::roles::kGiven<
                                                                             Traits, detail::roles::LiveDetectorMember>>::type;

    static_assert(!kMirrorFields || (detail::roles::kGiven<File, detail::roles::FieldMember> &&
                                     detail::roles::kGiven<Live, detail::roles::FieldMember>),
                  "role::MirrorFields: a detector of the traits gives no field()");
    static_assert(kMirrorFields || !detail::roles::kGiven<File, detail::roles::FieldMember>,
                  "the Detector gives field(): name role::MirrorFields in the traits' Roles");
    static_assert(!kMirrorFields || detail::roles::kGiven<Traits, detail::roles::PacketFieldMember>,
                  "role::MirrorFields: the traits' Packet carries no `field`");
    static_assert(kMirrorFields || !detail::roles::kGiven<Traits, detail::roles::PacketFieldMember>,
                  "the Packet carries a `field`: name role::MirrorFields in the traits' Roles");

    static_assert(!kTrackName || detail::roles::kGiven<Traits, detail::roles::TrackNameMember>,
                  "role::TrackName: the traits give no trackName(frb, lasers, blocks)");
    static_assert(kTrackName || !detail::roles::kGiven<Traits, detail::roles::TrackNameMember>,
                  "trackName is given: name role::TrackName in the traits' Roles");

    // The in-place decoder that takes the packet's field, where a
    // mirror-field model gives one.
    static constexpr bool kDecodesInPlaceByField =
        kDecodesInPlace && kMirrorFields && detail::roles::kGiven<Traits, detail::roles::DecodeInPlaceByFieldMember>;

    static_assert(!kDecodesInPlace || detail::roles::kGiven<Traits, detail::roles::DecodeInPlaceMember>,
                  "role::DecodesInPlace: the traits give no decodeInPlace(calibration, status, data, length, row, "
                  "records, done)");
    static_assert(kDecodesInPlace || !detail::roles::kGiven<Traits, detail::roles::DecodeInPlaceMember>,
                  "decodeInPlace is given: name role::DecodesInPlace in the traits' Roles");
};

// What one file scan or one stream keeps across its datagrams for the
// model's time rule: the previous accepted datagram's time, or the model's
// own state holding it.
template <class Traits>
using ScanState = typename RolesOf<Traits>::State;

inline Time scanTime(const Time& time) { return time; }
template <class State>
Time scanTime(const State& state)
{
    return state.time;
}

// The frame detectors of a file scan and of a stream.
template <class Traits>
using FileDetector = typename RolesOf<Traits>::File;
template <class Traits>
using LiveDetector = typename RolesOf<Traits>::Live;

// Feeds a datagram the model's check took to a frame detector; false when
// the detector refuses it too (a detector that refuses nothing returns
// void), and the datagram is then neither indexed nor played.
template <class Detector, class Frb>
bool detectorTakes(Detector& detector, const std::uint8_t* data, std::uint32_t length, Frb* frb)
{
    if constexpr (std::is_same_v<decltype(detector.feed(data, length, frb)), bool>) {
        return detector.feed(data, length, frb);
    } else {
        detector.feed(data, length, frb);
        return true;
    }
}

// The check and time of a datagram in the receive thread: the model's
// stream rules where it has them, its file rules otherwise.
template <class Traits>
int streamCheckedTime(const std::uint8_t* data, std::uint32_t length, ScanState<Traits>& state)
{
    if constexpr (RolesOf<Traits>::kStreamCheck)
        return Traits::streamCheckedTime(data, length, state);
    else
        return Traits::checkedTime(data, length, state);
}

// The track's name after a run: the model's own rule over its render
// buffer, or by the packets' counts alone.
template <class Traits>
QString trackNameOf(PcapFrameRenderBufferBase& frb, unsigned lasers, unsigned blocks)
{
    if constexpr (RolesOf<Traits>::kTrackName)
        return Traits::trackName(frb, lasers, blocks);
    else
        return Traits::lidarName(lasers, blocks);
}

} // namespace zelto::nimbulo
