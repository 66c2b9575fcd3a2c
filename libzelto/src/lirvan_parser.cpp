/*
 * Works out which model a packet belongs to and passes it to that model's handler. Registration
 * objects add a rule to one process-wide table and take it out again when destroyed; the table's
 * mutex guards each access. Recognition tries the rules in kind order and the first match wins.
 */
#include <zelto/lirvan_parser.h>
#include <zelto/recognisers.h>

#include <mutex>
#include <vector>

namespace zelto {

namespace {

struct Entry {
    Recogniser rule;
    uint64_t id;
};

struct Table {
    std::mutex mutex;
    std::vector<Entry> entries;  // kept sorted: kind, then registration order
    uint64_t nextId = 1;
};

// Built on first use, so registrations made by static initialisers in other files find it ready,
// and it outlives them at exit.
Table& table() {
    static Table t;
    return t;
}

}  // namespace

RecogniserRegistration::RecogniserRegistration(const Recogniser& r) : id_(0) {
    if (!r.recognise) return;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    id_ = t.nextId++;
    // Passing equal kinds keeps registration order: a kind 1 rule goes into kinds 0, 1, 2 just
    // before the 2.
    auto at = t.entries.begin();
    while (at != t.entries.end() && int(at->rule.kind) <= int(r.kind)) ++at;
    t.entries.insert(at, Entry{r, id_});
}

RecogniserRegistration::~RecogniserRegistration() {
    if (!id_) return;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
        if (it->id == id_) {
            t.entries.erase(it);
            break;
        }
    }
}

// Rules run with the lock held, so they must not register, unregister or recognise packets
// themselves. On false, model is left unset.
bool recognisePacket(const uint8_t* data, uint32_t length, int port, LirvanModel& model) {
    if (!data && length) return false;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    bool claimed = false;
    for (const Entry& e : t.entries) {
        // A versioned model's own bytes that its check refused are a broken
        // packet of that model, not one of a model known by length alone.
        if (claimed && e.rule.kind == RuleKind::LengthOnly) return false;
        if (e.rule.recognise(data, length, port)) {
            model = e.rule.model;
            return true;
        }
        if (e.rule.claims && e.rule.claims(data, length, port)) claimed = true;
    }
    return false;
}

std::vector<Recogniser> registeredRecognisers() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<Recogniser> rules;
    rules.reserve(t.entries.size());
    for (const Entry& e : t.entries) rules.push_back(e.rule);
    return rules;
}

int LirvanParser::parse(const uint8_t* data, uint32_t length, int port) {
    LirvanModel model;
    if (!recognisePacket(data, length, port, model)) return kNotRecognised;
    const Handler& h = handlers_[std::size_t(model)];
    if (!h) return kNotRecognised;
    // The lock is already released here, so a handler may use the registry.
    return h(data, length, port);
}

}  // namespace zelto
