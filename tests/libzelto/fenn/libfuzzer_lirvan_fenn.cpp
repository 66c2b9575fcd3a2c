// Coverage-guided: the LirvanFenn check and decoders (see tests/fuzz/).
#include "fenn_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(FennFuzzModel, FennFuzzHooks)
