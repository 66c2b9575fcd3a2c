#pragma once
// The block of records the lane passes of the mirror heads write whole
// (LirvanLunt, LirvanFenn): a block's units by channel (distance;
// intensity and confidence as the record's word) and the records made of
// them, twelve 32-bit words each.
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

// A packet's row a decoder writes straight into, slot s at records[s] (the
// slots past `width` dropped): the lane passes then write a block's records
// there rather than through a copy.
template <class Record>
struct RecordRowOf {
    Record* records;
    unsigned width;
    void operator()(int, int slot, const Record& p) const
    {
        if (unsigned(slot) < width)
            records[slot] = p;
    }
};

// Where a lane pass writes the records of slots [first, first + count) and
// the lanes past them up to a multiple of eight: into the sink's row where
// they all fit there, else `own` (whose records then go to the sink).
template <class Record, class Sink>
Record* laneRecordsIn(Sink& sink, unsigned first, unsigned count, Record* own)
{
    if constexpr (std::is_same_v<std::decay_t<Sink>, RecordRowOf<Record>>) {
        if (first + ((count + 7u) & ~7u) <= sink.width)
            return sink.records + first;
    }
    return own;
}

} // namespace zelto
