#pragma once

// What a parser run reads. A model names one in its traits as
// `using Input = ...;` (PacketBatch unless it says so).

namespace zelto::nimbulo {

// The packets the producer placed in the packet buffer: the newest one's
// status, then every packet decoded into the point store.
struct PacketBatch {};

// One file per frame and no packets. The producer names the frame's file
// (PcapParserBase::setFramePath; empty: the frame drawn before stays and
// the run does nothing); the model gives
//   static bool readFrame(const QString& path, Calibration&, Sink&& sink)
//                                     calls sink(index, Point) for the file's
//                                     points in order; false: unreadable
// Point i goes to cell (i / kRowPoints, i % kRowPoints) of a grid store;
// points past the grid are not read into it.
struct FilePerFrame {};

} // namespace zelto::nimbulo
