# Live UDP reception on loopback: the program's UDP source thread into a
# trivial stream loader and into the LirvanEvro stream loader, next to a
# bare recv loop on the same kind of socket, all in one run.
nimbulo_add_bench(bench_live_udp SOURCES bench_live_udp.cpp
  LIBS nimbulo_app Nimbulo-default)
add_dependencies(bench_live_udp nimbulo-capture-gen nimbulo_data Nimbulo-default)
