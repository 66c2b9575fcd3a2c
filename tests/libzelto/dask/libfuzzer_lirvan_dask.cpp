// Coverage-guided: the LirvanDask check and decoders (see tests/fuzz/).
#include "dask_fuzz_model.h"

NIMBULO_LIBFUZZER_TARGET(DaskFuzzModel, DaskFuzzHooks)
