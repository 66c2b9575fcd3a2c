# LirvanHulo decoders at the head's top rate (10,000 datagrams a second of
# 360 points, and a stress of 20,000): the 4.9 decoder on one core without
# and with loaded corrections (the adjust tables), against a memcpy of the
# same output bytes.
nimbulo_add_bench(bench_lirvanHulo_decode SOURCES bench_lirvanHulo_decode.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture)
