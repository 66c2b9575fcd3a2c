// Coverage-guided: the LirvanGavo check, detection and decoders (see tests/fuzz/).
#include "gavo_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(GavoFuzzModel, GavoFuzzHooks)
