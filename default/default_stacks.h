#pragma once

// The routed models: what the auto-detecting loaders need of each stack.

#include "default_lirvanEvro_pcap_file_loader.h"
#include "default_lirvanEvro_pcap_net_loader.h"
#include "default_lirvanEvro_pcap_parser.h"
#include "default_lirvanEvro_pcap_producer.h"

#include <cstdint>

namespace zelto::nimbulo {

struct LirvanEvroStack {
    static constexpr const char* kToken = "LirvanEvro";
    using Producer = DefaultLirvanEvroPcapProducer;
    using Parser = DefaultLirvanEvroPcapParser;
    using FileLoader = DefaultLirvanEvroPcapFileLoader;
    using NetLoader = DefaultLirvanEvroPcapNetLoader;
    static constexpr bool kSelectionLink = false;
    static constexpr int kRetrieveMs = 2000;
    static constexpr bool kRetrieveAsync = false;
    static bool accepts(const std::uint8_t*, std::uint32_t) { return true; }
    static void onRouted(Parser*, const std::uint8_t*, std::uint32_t) {}
};

} // namespace zelto::nimbulo
