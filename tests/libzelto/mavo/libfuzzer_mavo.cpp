// Coverage-guided: the Mavo check and decoders (see tests/fuzz/).
#include "mavo_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(MavoFuzzModel, MavoFuzzHooks)
