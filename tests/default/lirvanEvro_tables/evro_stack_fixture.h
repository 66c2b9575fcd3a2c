#pragma once
// The real LirvanEvro stack on a capture of our generator, routed and
// scanned as the program does, stepped through task graphs on the shared
// executor: the family conformance suite's stacks over the model's adapter.

#include "conformance_stacks.h"
#include "evro_fixture.h"
#include "lirvanEvro_adapter.h"

namespace evrotest {

using conformance::registerDefaultPlugin;
using OpenedCapture = conformance::OpenedCapture<LirvanEvroConformance>;

// Writes a LirvanEvro capture of the synthetic hall with our generator.
inline bool generateCapture(const QString& out, const QStringList& args)
{
    return LirvanEvroConformance::generate(out, args);
}

} // namespace evrotest
