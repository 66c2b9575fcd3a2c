# The stream side of the sensor-stack family: datagrams through the stream
# loader, its hand-off queue and receive thread into the stream clip, next
# to a bare memcpy of the same bytes.
nimbulo_add_bench(bench_family_net_stream SOURCES bench_family_net_stream.cpp bench_shared_ratio.h
  LIBS Nimbulo-default)
