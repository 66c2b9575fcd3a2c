#pragma once
// The table of per-model packet recognisers behind LirvanParser.
//
// Each model's stack adds its recogniser in one place, a file of its own
// in libzelto/src/recognisers/ (picked up by the build), with
//     ZELTO_REGISTER_RECOGNISER(evroRecogniser, "LirvanEvro", zelto::LirvanModel::LirvanEvro,
//                               zelto::RuleKind::Versioned, &isEvroPacket);
// A recogniser must check `length` before it reads any byte of `data`.
//
// Rules that check a version or start bytes are tried before rules that
// look at the length alone; within a kind, in registration order. A
// versioned rule may also claim the datagrams its model's start and version
// bytes name (ZELTO_REGISTER_CLAIMING_RECOGNISER): one it claims but does
// not take is no packet of its model's, and no length-only rule takes it.
#include <cstdint>
#include <vector>

namespace zelto {

enum class LirvanModel : int {
    LirvanArno,
    LirvanBelk,
    LirvanKelo,
    LirvanSuvo,
    LirvanEvro,
    LirvanDask,
    LirvanFenn,
    LirvanLunt,
    LirvanIvra,
    Noxa,
    Mavo,
    LirvanGavo,
    LirvanHulo,
    Obel,
    FMCW,
};
constexpr int kLirvanModelCount = 15;

enum class RuleKind : int { Versioned = 0, LengthOnly = 1 };

using RecogniseFn = bool (*)(const uint8_t* data, uint32_t length, int port);

struct Recogniser {
    const char* name;
    LirvanModel model;
    RuleKind kind;
    RecogniseFn recognise;
    RecogniseFn claims = nullptr;
};

// Keeps a recogniser in the table for its lifetime (a plug-in that is
// unloaded takes its recognisers with it).
class RecogniserRegistration {
public:
    explicit RecogniserRegistration(const Recogniser& r);
    ~RecogniserRegistration();
    RecogniserRegistration(const RecogniserRegistration&) = delete;
    RecogniserRegistration& operator=(const RecogniserRegistration&) = delete;

private:
    uint64_t id_;
};

// The model of the first rule that recognises the datagram.
bool recognisePacket(const uint8_t* data, uint32_t length, int port, LirvanModel& model);

// The rules registered now, in the order they are tried.
std::vector<Recogniser> registeredRecognisers();

}  // namespace zelto

#define ZELTO_REGISTER_RECOGNISER(var, name, model, kind, fn) \
    static const ::zelto::RecogniserRegistration var{::zelto::Recogniser{name, model, kind, fn}}
#define ZELTO_REGISTER_CLAIMING_RECOGNISER(var, name, model, fn, claimsFn) \
    static const ::zelto::RecogniserRegistration var{                      \
        ::zelto::Recogniser{name, model, ::zelto::RuleKind::Versioned, fn, claimsFn}}
