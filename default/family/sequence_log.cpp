#include "sequence_log.h"

#include <Core/miscellany.h>

#include <QDateTime>
#include <QDebug>

namespace zelto::nimbulo {

std::uint32_t SequenceLog::note(unsigned form, std::uint32_t sequence, Time shown)
{
    if (form >= kForms)
        return 0;
    const std::uint64_t before = last_[form].exchange(std::uint64_t(sequence) | (std::uint64_t(1) << 32));
    if (!(before >> 32))
        return 0;
    const std::uint32_t last = std::uint32_t(before);
    const std::uint32_t step = sequence - last;
    // A step of half the number range or more is a step back: the sender
    // started counting again (a restarted replay, a rebooted sensor), which
    // loses nothing. A wrap from the top to 0 stays a step of 1.
    if (step >= kRestartStep) {
        qDebug().noquote() << toQDateTime(shown).toString(Qt::TextDate) << " current_udp_sequence " << sequence
                           << " restarted_after " << last;
        return 0;
    }
    if (step > 1)
        qDebug().noquote() << toQDateTime(shown).toString(Qt::TextDate) << " current_udp_sequence " << sequence
                           << " pkt_loss " << step;
    return step;
}

} // namespace zelto::nimbulo
