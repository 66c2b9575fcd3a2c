// Coverage-guided: the LirvanLunt check, frame rule and decoder (see tests/fuzz/).
#include "lunt_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(LuntFuzzModel, LuntFuzzHooks)
