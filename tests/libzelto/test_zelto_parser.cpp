// Model recognition through the recogniser table, with test recognisers.
#include <zelto/endian.h>
#include <zelto/lirvan_parser.h>
#include <zelto/recognisers.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A versioned rule: start bytes 0xEE 0xFF and major version 6.
bool versioned(const uint8_t* d, uint32_t n, int) {
    // The length is tested first, so a shorter datagram is turned down before any byte is read.
    // The empty case and the exactly-sized blocks further down rely on this order. The rule asks
    // for four bytes though it looks at three, which makes 4 the shortest length it accepts.
    return n >= 4 && d[0] == 0xEE && d[1] == 0xFF && d[2] == 6;
}
// A length-only rule: every 1206-byte datagram.
bool lengthOnly(const uint8_t*, uint32_t n, int) { return n == 1206; }
// A rule that also looks at the port.
bool portRule(const uint8_t* d, uint32_t n, int port) { return port == 7788 && n >= 2 && zelto::loadBE16(d) == 0xFFEE; }

// The handlers hold a reference to this object, so it has to stay alive for as long as the parser
// may call them.
struct Calls {
    std::vector<std::pair<int, uint32_t>> seen;  // model index, length
};

void installAll(zelto::LirvanParser& p, Calls& calls) {
    using M = zelto::LirvanModel;
    // Builds one handler per model. The model is captured by value because the outer lambda's
    // parameter is gone when the handler runs, while the log is captured by reference so that all
    // handlers append to the same one.
    auto h = [&calls](M m) {
        return [&calls, m](const uint8_t*, uint32_t n, int) {
            calls.seen.emplace_back(int(m), n);
            return 0;
        };
    };
    p.callbackLirvanArno(h(M::LirvanArno));
    p.callbackLirvanBelk(h(M::LirvanBelk));
    p.callbackLirvanKelo(h(M::LirvanKelo));
    p.callbackLirvanSuvo(h(M::LirvanSuvo));
    p.callbackLirvanEvro(h(M::LirvanEvro));
    p.callbackLirvanDask(h(M::LirvanDask));
    p.callbackLirvanFenn(h(M::LirvanFenn));
    p.callbackLirvanLunt(h(M::LirvanLunt));
    p.callbackLirvanIvra(h(M::LirvanIvra));
    p.callbackNoxa(h(M::Noxa));
    p.callbackMavo(h(M::Mavo));
    p.callbackLirvanGavo(h(M::LirvanGavo));
    p.callbackLirvanHulo(h(M::LirvanHulo));
    p.callbackObel(h(M::Obel));
    p.callbackFMCW(h(M::FMCW));
}

std::vector<uint8_t> packet(uint32_t n, uint8_t version) {
    std::vector<uint8_t> p(n, 0);
    // Below three bytes there is no room for the start bytes and the version, so the packet stays
    // all zero.
    if (n >= 3) {
        p[0] = 0xEE;
        p[1] = 0xFF;
        p[2] = version;
    }
    return p;
}

}  // namespace

TEST(LirvanParser, VersionedRulesComeBeforeLengthRules) {
    // The length rule registers first; the versioned one still wins.
    zelto::RecogniserRegistration byLength({"test-length", zelto::LirvanModel::LirvanBelk,
                                            zelto::RuleKind::LengthOnly, &lengthOnly});
    // Both registrations are locals of the test, so their rules are withdrawn when it ends and
    // cannot match in the tests that follow.
    zelto::RecogniserRegistration byVersion({"test-version", zelto::LirvanModel::LirvanEvro,
                                             zelto::RuleKind::Versioned, &versioned});
    zelto::LirvanParser parser;
    Calls calls;
    installAll(parser, calls);

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int port;
        int result;
        int model;  // -1: no handler runs
    };
    // The rows cover each combination of the two rules. For example, packet(1206, 5) fails the
    // versioned rule at its third byte, 5 instead of 6, and then matches on length, so LirvanBelk
    // is expected.
    const Case cases[] = {
        {"both rules match", packet(1206, 6), 2368, 0, int(zelto::LirvanModel::LirvanEvro)},
        {"versioned only", packet(100, 6), 2368, 0, int(zelto::LirvanModel::LirvanEvro)},
        {"length only", packet(1206, 5), 2368, 0, int(zelto::LirvanModel::LirvanBelk)},
        {"neither", packet(1205, 5), 2368, zelto::LirvanParser::kNotRecognised, -1},
        {"empty", {}, 2368, zelto::LirvanParser::kNotRecognised, -1},
    };
    for (const Case& c : cases) {
        // The log is shared by all rows, so it is emptied first; otherwise the count of one would
        // fail from the second match on.
        calls.seen.clear();
        EXPECT_EQ(parser.parse(c.data.data(), uint32_t(c.data.size()), c.port), c.result) << c.name;
        if (c.model < 0) {
            EXPECT_TRUE(calls.seen.empty()) << c.name;
        } else {
            // Exactly one entry also shows that a datagram matching both rules is handed over
            // once. The check is fatal because the next lines index the first entry.
            ASSERT_EQ(calls.seen.size(), 1u) << c.name;
            EXPECT_EQ(calls.seen[0].first, c.model) << c.name;
            EXPECT_EQ(calls.seen[0].second, c.data.size()) << c.name;
        }
    }
}

TEST(LirvanParser, HandlerResultAndMissingHandler) {
    zelto::RecogniserRegistration byPort({"test-port", zelto::LirvanModel::Mavo, zelto::RuleKind::Versioned,
                                          &portRule});
    zelto::LirvanParser parser;
    // Read big-endian, the first two bytes give 0xFFEE, which is what portRule compares with. They
    // are in the opposite order to the start bytes that versioned wants.
    const uint8_t d[4] = {0xFF, 0xEE, 0, 0};
    EXPECT_EQ(parser.parse(d, 4, 7788), zelto::LirvanParser::kNotRecognised) << "no Mavo handler installed";
    int lastPort = 0;
    parser.callbackMavo([&](const uint8_t*, uint32_t, int port) {
        lastPort = port;
        // A value other than the 0 returned by the handlers of installAll, so the expectation
        // below can tell that it was passed through.
        return 3;
    });
    EXPECT_EQ(parser.parse(d, 4, 7788), 3) << "the handler's own result";
    EXPECT_EQ(lastPort, 7788);
    EXPECT_EQ(parser.parse(d, 4, 2368), zelto::LirvanParser::kNotRecognised) << "wrong port";
    // A later setter replaces the handler.
    parser.callbackMavo([](const uint8_t*, uint32_t, int) { return 0; });
    EXPECT_EQ(parser.parse(d, 4, 7788), 0);
}

TEST(LirvanParser, RegistrationEndsWithItsLifetime) {
    zelto::LirvanParser parser;
    Calls calls;
    installAll(parser, calls);
    // At 1206 bytes this packet would satisfy lengthOnly as well, but that rule is not registered
    // here. Once the inner block ends, no test rule is left to match it.
    const auto p = packet(1206, 6);
    {
        zelto::RecogniserRegistration r({"test-version", zelto::LirvanModel::LirvanFenn, zelto::RuleKind::Versioned,
                                         &versioned});
        EXPECT_EQ(parser.parse(p.data(), uint32_t(p.size()), 2368), 0);
    }
    EXPECT_EQ(parser.parse(p.data(), uint32_t(p.size()), 2368), zelto::LirvanParser::kNotRecognised);
    // A null recogniser is never added.
    zelto::RecogniserRegistration none({"null", zelto::LirvanModel::LirvanFenn, zelto::RuleKind::Versioned, nullptr});
    EXPECT_EQ(parser.parse(p.data(), uint32_t(p.size()), 2368), zelto::LirvanParser::kNotRecognised);
    EXPECT_EQ(parser.parse(nullptr, 10, 2368), zelto::LirvanParser::kNotRecognised) << "no bytes behind a length";
}

TEST(LirvanParser, EveryLengthUnderTheSanitizers) {
    zelto::RecogniserRegistration a({"test-version", zelto::LirvanModel::LirvanEvro, zelto::RuleKind::Versioned,
                                     &versioned});
    zelto::RecogniserRegistration b({"test-length", zelto::LirvanModel::LirvanBelk, zelto::RuleKind::LengthOnly,
                                     &lengthOnly});
    zelto::LirvanParser parser;
    Calls calls;
    installAll(parser, calls);
    // Exactly-sized heap blocks, so reading past the end is caught.
    for (uint32_t n = 0; n < 1300; ++n) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        // Every block long enough carries a valid start and version 6, so the versioned rule
        // matches from length 4 upward.
        for (uint32_t i = 0; i < n; ++i) buf[i] = uint8_t(i == 0 ? 0xEE : i == 1 ? 0xFF : 6);
        parser.parse(buf.get(), n, 2368);
    }
    // The lengths 4 to 1299 make 1296 calls. Length 1206 satisfies both rules and still adds one
    // call, not two.
    EXPECT_EQ(calls.seen.size(), 1296u);  // every length from 4 on
}
