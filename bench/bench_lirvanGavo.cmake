# LirvanGavo decoders at the sensor's 30,000 datagrams a second: each packet
# form's decoder on one core with its calibrated paths, against a memcpy of
# the same output bytes.
nimbulo_add_bench(bench_lirvanGavo_decode SOURCES bench_lirvanGavo_decode.cpp bench_shared_ratio.h LIBS zelto)
target_include_directories(bench_lirvanGavo_decode PRIVATE ${CMAKE_SOURCE_DIR}/tests/libzelto/gavo)
# The stack: a parser run of a frame on the workers against one thread, and
# the resident memory of its stacks.
nimbulo_add_bench(bench_lirvanGavo_stack SOURCES bench_lirvanGavo_stack.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
