#pragma once
// The LirvanKelo decoders' lane forms a test runs: sixteen lanes (the
// corrected passes) and eight where the processor has them, and always the
// four-lane form.
#include <zelto/lirvan_kelo.h>

#include <vector>

namespace zelto_test {

// Forces the form of `lanes` lanes (16, 8 or 4) while it lives; 16 is the
// default where the processor has it.
class KeloLanes {
public:
    explicit KeloLanes(int lanes)
        : narrow_(lanes == 4),
          was_(zelto::LirvanKelo::lanes::sixteenLanesHeldOff().exchange(lanes != 16))
    {
    }
    ~KeloLanes() { zelto::LirvanKelo::lanes::sixteenLanesHeldOff().store(was_); }
    KeloLanes(const KeloLanes&) = delete;
    KeloLanes& operator=(const KeloLanes&) = delete;

private:
    zelto::simd::NarrowOnly narrow_;
    bool was_;
};

// The lanes of each form this processor runs.
inline std::vector<int> keloLaneForms()
{
    std::vector<int> forms;
    const KeloLanes widest(16);
    if (zelto::LirvanKelo::lanes::sixteenLanes())
        forms.push_back(16);
    if (zelto::LirvanKelo::lanes::wideLanes())
        forms.push_back(8);
    forms.push_back(4);
    return forms;
}

} // namespace zelto_test
