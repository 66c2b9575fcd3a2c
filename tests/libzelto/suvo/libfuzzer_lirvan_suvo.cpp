// Coverage-guided: the LirvanSuvo checks and decoder (see tests/fuzz/).
#include "suvo_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(SuvoFuzzModel, SuvoFuzzHooks)
