#pragma once
// The block of records the lane passes of the mirror heads write whole
// (LirvanLunt, LirvanFenn): a block's units by channel (distance;
// intensity and confidence as the record's word) and the records made of
// them, twelve 32-bit words each.
#include <cstddef>
#include <cstdint>

namespace zelto {

// Whether a record lies as the lanes write it. Such a record is not
// standard-layout where its fields lie in two classes, but the compilers
// lay it out as written.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
template <class Record>
constexpr bool laneRecordWords()
{
    return sizeof(Record) == 48 && offsetof(Record, azimuth) == 4 && offsetof(Record, elevationCalib) == 16 &&
           offsetof(Record, z) == 32 && offsetof(Record, intensity) == 36 && offsetof(Record, confidence) == 38 &&
           offsetof(Record, channel) == 40 && offsetof(Record, field) == 42 && offsetof(Record, selected) == 44;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template <class Record, unsigned kChannels>
struct LaneRecords {
    static_assert(laneRecordWords<Record>(), "the lanes' record words");
    alignas(32) std::int32_t units[kChannels];
    alignas(32) std::int32_t shown[kChannels];
    // Left uninitialised: the lanes write every record that is read.
    alignas(32) unsigned char storage[sizeof(Record) * kChannels];
    Record* records() { return reinterpret_cast<Record*>(storage); }
};

} // namespace zelto
