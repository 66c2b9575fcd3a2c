# LirvanFenn decoders at the head's top rate (12,000 datagrams a second of
# 128 x 2 points): each version's decoder on one core, firing times off and
# on, against a memcpy of the same output bytes.
nimbulo_add_bench(bench_lirvanFenn_decode SOURCES bench_lirvanFenn_decode.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture)
