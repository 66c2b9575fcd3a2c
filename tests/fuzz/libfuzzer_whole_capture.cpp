// A whole capture file through the path a capture opened in the program
// takes: the recogniser picks the stack from the first datagrams (as the
// auto-detecting capture loader probes), the stack's file loader scans the
// file into a new clip (checks, times, strays, frames, the corrections
// reply a capture carries), and the producer and parser play it at cursors
// across the clip. The stacks are built once; each input gets a new loader
// and clip, as each capture the program opens does.
#include "fuzz/whole_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

using namespace nimbulo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratchFolder() + "/capture.pcap";
    if (!writeWhole(path, data, size))
        std::abort();
    const std::size_t stack = routedStack(path);
    if (stack < kStackCount)
        withStack(stack, [&](auto& nodes) {
            withScannedCapture(nodes, QString::fromStdString(path), [&](auto& clip) {
                walkClip(clip, [&](Time cursor) { nodes.step(cursor); });
            });
        });
    std::remove(path.c_str());
    return 0;
}
