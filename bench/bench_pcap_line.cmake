# The Noxa and Obel decoders on one core against a memcpy of their output.
nimbulo_add_bench(bench_pcap_line_decode SOURCES bench_pcap_line_decode.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture Qt5::Core)
