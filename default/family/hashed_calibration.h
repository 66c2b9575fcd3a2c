#pragma once
// The calibration files of the heads calibrated by operating section: the
// corrections CSV ("Channel,Elevation,Azimuth") guarded by an optional
// SHA-256 line after the 128 channel rows, and the firing-time CSV with a
// pair of offsets per channel and section, in its threshold and its
// "Operational State" layouts. The parsers fill plain records that the
// caller commits only when the whole text was good; they raise
// std::invalid_argument carrying the text shown to the user.

#include "../default_export.h"
#include "channel_calibration.h"

#include <zelto/lirvan_kelo.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>

namespace zelto::nimbulo {

struct HashedChannelCorrections {
    ChannelCorrectionsTable angles; // channels without a row are 0
    QString hash;                   // the hash line's text, empty without one
};

// The corrections text, whole: a file's text read in text mode, or a
// sensor's reply taken by its length (a NUL byte is no end of it).
NIMBULO_DEFAULT_EXPORT HashedChannelCorrections parseHashedChannelCorrections(const QString& text);
NIMBULO_DEFAULT_EXPORT HashedChannelCorrections parseHashedChannelCorrections(const char* data, std::size_t length);

// The lower-case hexadecimal SHA-256 a hash line holds for `text`: over
// every non-empty line but the last, each ended by one line feed.
NIMBULO_DEFAULT_EXPORT QString correctionsDigest(const QString& text);

// The text the reader takes back: the header, all 128 channel rows (%g, six
// significant digits) and, with `hashed`, the digest of those lines (else an
// empty line, which the reader passes over as a hash line without a check).
NIMBULO_DEFAULT_EXPORT QString hashedChannelCorrectionsText(const ChannelValues& elevation,
                                                            const ChannelValues& azimuth, bool hashed);
// Written whole or not at all; false when the file cannot be written.
NIMBULO_DEFAULT_EXPORT bool writeHashedChannelCorrections(const QString& path, const ChannelValues& elevation,
                                                          const ChannelValues& azimuth, bool hashed);
// The reply a recording carries: the header and the first `lasers` rows, no
// hash line, Latin-1.
NIMBULO_DEFAULT_EXPORT QByteArray channelCorrectionsReply(const ChannelValues& elevation,
                                                          const ChannelValues& azimuth, int lasers);

struct SectionFiretimesTable {
    double threshold = 0.0; // metres: entry 0 at or beyond it, entry 1 nearer
    std::array<LirvanKeloFiretimeCorrections::FiretimeSectionValues, LirvanKeloFiretimeCorrections::kChannels>
        values{};
};

// Starts from `current`: the "Operational State" layout leaves sections 7
// and 8 and every channel without a row as they were.
NIMBULO_DEFAULT_EXPORT SectionFiretimesTable parseSectionFiretimes(const QString& text,
                                                                  const SectionFiretimesTable& current);
// The threshold layout, the first `lasers` channels; false when the file
// cannot be written.
NIMBULO_DEFAULT_EXPORT bool writeSectionFiretimes(const QString& path, const SectionFiretimesTable& table,
                                                  int lasers);

} // namespace zelto::nimbulo
