// The family's test model played from a folder of frame files against the
// conformance suite: the frame, playback and export cases on a folder.
#include "conformance.h"
#include "testFolder_adapter.h"

namespace conformance {
CONFORMANCE_SUITE(TestFolder, TestFolderConformance);
} // namespace conformance
