// Coverage-guided: the Obel check and decoder (see tests/fuzz/).
#include "obel_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(ObelFuzzModel, ObelFuzzHooks)
