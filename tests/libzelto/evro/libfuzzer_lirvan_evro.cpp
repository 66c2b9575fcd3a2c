// Coverage-guided: the LirvanEvro check and decoder (see tests/fuzz/).
#include "evro_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(EvroFuzzModel, EvroFuzzHooks)
