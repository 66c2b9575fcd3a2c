// Coverage-guided: the LirvanBelk and LirvanArno checks and decoders (see tests/fuzz/).
#include "belk_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(BelkFuzzModel, BelkFuzzHooks)
