// Coverage-guided: the Noxa check and decoder (see tests/fuzz/).
#include "noxa_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(NoxaFuzzModel, NoxaFuzzHooks)
