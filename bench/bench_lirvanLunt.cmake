# The LirvanLunt stack at 10,000 datagrams a second of 128 x 2 points: the
# decoder on one core (firing times off and on) against a memcpy of the
# same output bytes, a parser run of a whole frame on the workers against
# one thread, and the resident memory of a file stack and a stream stack.
nimbulo_add_bench(bench_lirvanLunt_stack SOURCES bench_lirvanLunt_stack.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
