# LirvanGavo decoders at the sensor's 30,000 datagrams a second: each packet
# form's decoder on one core with its calibrated paths, against a memcpy of
# the same output bytes.
nimbulo_add_bench(bench_lirvanGavo_decode SOURCES bench_lirvanGavo_decode.cpp bench_shared_ratio.h LIBS zelto)
target_include_directories(bench_lirvanGavo_decode PRIVATE ${CMAKE_SOURCE_DIR}/tests/libzelto/gavo)
