// Coverage-guided: the LirvanKelo check and decoders (see tests/fuzz/).
#include "kelo_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(KeloFuzzModel, KeloFuzzHooks)
