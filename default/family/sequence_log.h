#pragma once

#include "../default_export.h"

#include <zelto/time.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace zelto::nimbulo {

// The last UDP sequence number of each packet form of a model, for one
// process: a datagram more than one past its form's last writes a loss line
// ("<time> current_udp_sequence <n> pkt_loss <step>"). A repeat or the next
// number writes nothing; a step back is the sender counting afresh and
// writes a restart line ("<time> current_udp_sequence <n> restarted_after
// <last>"). Diagnostic only.
class NIMBULO_DEFAULT_EXPORT SequenceLog {
public:
    static constexpr unsigned kForms = 8;
    // Unsigned steps from here up are steps back.
    static constexpr std::uint32_t kRestartStep = std::uint32_t(1) << 31;

    // Makes `sequence` form's last; `shown` is the time the line names.
    // Returns the step from the previous last (0 for a form's first and for
    // a restart). Safe from any thread; forms out of range are ignored.
    std::uint32_t note(unsigned form, std::uint32_t sequence, Time shown);

private:
    // Bit 32: the form has a last number.
    std::array<std::atomic<std::uint64_t>, kForms> last_{};
};

} // namespace zelto::nimbulo
