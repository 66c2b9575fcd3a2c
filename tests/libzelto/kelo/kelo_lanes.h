#pragma once
// The LirvanKelo decoders' lane forms a test runs: the eight-lane form
// where the processor has it, and always the four-lane form.
#include <zelto/lirvan_kelo.h>

#include <vector>

namespace zelto_test {

// Forces the four-lane form while it lives (or, given false, the default).
using KeloFourLanes = zelto::simd::NarrowOnly;

// Whether to force four lanes, for each form this processor runs.
inline std::vector<bool> keloLaneForms()
{
    std::vector<bool> forms{true};
    const KeloFourLanes wide(false);
    if (zelto::LirvanKelo::lanes::wideLanes())
        forms.insert(forms.begin(), false);
    return forms;
}

} // namespace zelto_test
