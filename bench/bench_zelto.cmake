# Capture reading: our PcapLoader against a bare libpcap loop.
nimbulo_add_bench(bench_zelto_pcap SOURCES bench_zelto_pcap.cpp LIBS zelto PkgConfig::PCAP)
