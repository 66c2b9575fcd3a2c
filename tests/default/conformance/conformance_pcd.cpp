// The point-cloud folder stack against the family conformance suite: the
// frame, playback and export cases on a folder of PLY files.
#include "conformance.h"
#include "pcd_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(Pcd, PcdConformance);
} // namespace conformance
