// LirvanArno captures: the 40-channel layouts of the LirvanBelk writer.
#include "capture/capture.h"

namespace nimbulo::capture {

// Defined with the LirvanBelk writer (lirvanBelk.cpp).
CaptureStatus writeLirvanArno(const std::string& path, const CaptureOptions& options, std::string& message);

NIMBULO_CAPTURE_MODEL(lirvanArno){
    "LirvanArno",
    "[--layout 1262|1266|1256] [--rotations N] [--rpm N] [--port N] [--start SECONDS]",
    {{"layout"}, {"rotations"}, {"rpm"}, {"port"}, {"start"}},
    {{{"layout", "1262"}, {"rotations", "1"}},
     {{"layout", "1266"}, {"rotations", "1"}},
     {{"layout", "1256"}, {"rotations", "1"}}},
    &writeLirvanArno,
};

} // namespace nimbulo::capture
