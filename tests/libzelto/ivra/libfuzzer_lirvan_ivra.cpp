// Coverage-guided: the LirvanIvra check and decoders (see tests/fuzz/).
#include "ivra_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(IvraFuzzModel, IvraFuzzHooks)
