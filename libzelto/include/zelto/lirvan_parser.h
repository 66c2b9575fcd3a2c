#pragma once
// Auto-detecting packet parser: recognises the sensor model of a datagram
// (see zelto/recognisers.h) and hands it to that model's handler.
#include <zelto/recognisers.h>

#include <array>
#include <cstdint>
#include <functional>

namespace zelto {

class LirvanParser {
public:
    using Handler = std::function<int(const uint8_t* data, uint32_t length, int port)>;
    // parse() result when no installed handler's model recognised the packet.
    static constexpr int kNotRecognised = -1;

    // The handler of one model's packets (the named setters below are the
    // same per model).
    void callback(LirvanModel m, Handler h) { handlers_[std::size_t(m)] = std::move(h); }

    void callbackLirvanArno(Handler h) { set(LirvanModel::LirvanArno, std::move(h)); }
    void callbackLirvanBelk(Handler h) { set(LirvanModel::LirvanBelk, std::move(h)); }
    void callbackLirvanKelo(Handler h) { set(LirvanModel::LirvanKelo, std::move(h)); }
    void callbackLirvanSuvo(Handler h) { set(LirvanModel::LirvanSuvo, std::move(h)); }
    void callbackLirvanEvro(Handler h) { set(LirvanModel::LirvanEvro, std::move(h)); }
    void callbackLirvanDask(Handler h) { set(LirvanModel::LirvanDask, std::move(h)); }
    void callbackLirvanFenn(Handler h) { set(LirvanModel::LirvanFenn, std::move(h)); }
    void callbackLirvanLunt(Handler h) { set(LirvanModel::LirvanLunt, std::move(h)); }
    void callbackLirvanIvra(Handler h) { set(LirvanModel::LirvanIvra, std::move(h)); }
    void callbackNoxa(Handler h) { set(LirvanModel::Noxa, std::move(h)); }
    void callbackMavo(Handler h) { set(LirvanModel::Mavo, std::move(h)); }
    void callbackFMCW(Handler h) { set(LirvanModel::FMCW, std::move(h)); }
    void callbackLirvanGavo(Handler h) { set(LirvanModel::LirvanGavo, std::move(h)); }
    void callbackLirvanHulo(Handler h) { set(LirvanModel::LirvanHulo, std::move(h)); }
    void callbackObel(Handler h) { set(LirvanModel::Obel, std::move(h)); }

    // The handler's result when a model was recognised and its handler is
    // installed (the routing handlers return 0); else kNotRecognised.
    int parse(const uint8_t* data, uint32_t length, int port);

private:
    void set(LirvanModel m, Handler h) { callback(m, std::move(h)); }
    std::array<Handler, kLirvanModelCount> handlers_;
};

}  // namespace zelto
