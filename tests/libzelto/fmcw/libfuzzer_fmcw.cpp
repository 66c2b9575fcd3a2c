// Coverage-guided: the FMCW check and decoder (see tests/fuzz/).
#include "fmcw_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(FmcwFuzzModel, FmcwFuzzHooks)
