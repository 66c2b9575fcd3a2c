// Coverage-guided: the LirvanHulo check and decoders (see tests/fuzz/).
#include "hulo_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(HuloFuzzModel, HuloFuzzHooks)
