/*
 * Exercises the shared executor through graphs of tasks joined by precede() and through parallel
 * loops over index ranges. Graph tests build nodes with emplace(), pass the graph to run() and
 * read results after wait_for_all(). Tasks write into the test's locals through reference
 * captures, so that wait must come before the locals are read or destroyed. Loop tests have no
 * such wait: they rely on the loop call blocking until its chunks are done.
 */
#include <Core/miscellany.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace zelto::nimbulo;

TEST(Executor, GlobalExecutorIsOneInstanceAcrossThreads)
{
    std::vector<std::future<Executor*>> futures;
    // launch::async forces a new thread; the default policy could defer the lambda to get() and
    // run it on this one.
    for (int i = 0; i < 4; ++i)
        futures.push_back(std::async(std::launch::async, [] { return &global_executor(); }));
    for (auto& f : futures)
        EXPECT_EQ(f.get(), &global_executor());
    EXPECT_EQ(global_executor().num_workers(), 8);
}

TEST(Executor, PrecedenceIsRespectedAndDuplicateEdgesRunTwice)
{
    TaskGraph graph;
    std::atomic<int> step{0};
    int seenByB = -1, seenByC = -1;
    std::atomic<int> cRuns{0};
    auto a = graph.emplace([&] { step = 1; });
    auto b = graph.emplace([&] { seenByB = step.load(); });
    auto c = graph.emplace([&] {
        seenByC = step.load();
        cRuns.fetch_add(1);
    });
    a.precede(b);
    a.precede(c);
    // c now has two predecessors but must still run once, not once per incoming edge; cRuns checks
    // that.
    b.precede(c);
    global_executor().run(graph);
    global_executor().wait_for_all();
    EXPECT_EQ(seenByB, 1);
    EXPECT_EQ(seenByC, 1);
    EXPECT_EQ(cRuns.load(), 1);

    // A graph wired like the controller's: the same successor reached twice
    // is two nodes, and both run.
    TaskGraph twice;
    std::atomic<int> runs{0};
    auto root = twice.emplace([] {});
    auto s1 = twice.emplace([&] { runs.fetch_add(1); });
    auto s2 = twice.emplace([&] { runs.fetch_add(1); });
    root.precede(s1);
    root.precede(s2);
    global_executor().run(twice);
    global_executor().wait_for_all();
    EXPECT_EQ(runs.load(), 2);
}

TEST(Executor, ManyGraphsWithNestedParallelLoopsAllFinish)
{
    // More graphs than workers, each of whose tasks blocks in a nested loop
    // on the same executor: none may starve the loops.
    constexpr int kGraphs = 32;
    constexpr std::size_t kItems = 10000;
    std::vector<std::vector<std::atomic<int>>> hits(kGraphs);
    // An atomic can be neither copied nor moved, so a row is built at full size and its storage
    // moved into place.
    for (auto& h : hits)
        h = std::vector<std::atomic<int>>(kItems);
    std::vector<TaskGraph> graphs(kGraphs);
    std::atomic<int> finished{0};
    for (int g = 0; g < kGraphs; ++g) {
        auto producer = graphs[g].emplace([] {});
        // g is copied because the task may run after this iteration has ended; hits is captured by
        // reference and outlives the wait.
        auto parser = graphs[g].emplace([&, g] {
            global_executor().parallel_for_each_index(0, kItems, 64, [&](std::size_t i) {
                hits[g][i].fetch_add(1, std::memory_order_relaxed);
            });
        });
        auto after = graphs[g].emplace([&] { finished.fetch_add(1); });
        producer.precede(parser);
        parser.precede(after);
    }
    for (auto& graph : graphs)
        global_executor().run(graph);
    graphs.clear(); // runs own their copy
    global_executor().wait_for_all();

    EXPECT_EQ(finished.load(), kGraphs);
    for (int g = 0; g < kGraphs; ++g)
        for (std::size_t i = 0; i < kItems; ++i)
            ASSERT_EQ(hits[g][i].load(), 1) << "graph " << g << " item " << i;
}

TEST(Executor, ParallelForUsesExactChunksOfTheGrain)
{
    std::mutex m;
    std::set<std::pair<std::size_t, std::size_t>> chunks;
    global_executor().parallel_for(5, 1005, 100, [&](std::size_t b, std::size_t e) {
        std::lock_guard<std::mutex> lock(m);
        chunks.insert({b, e});
    });
    // 1000 items by 100 give ten chunks, 5..105 up to 905..1005. The set sorts them by begin, so
    // the walk below finds gaps and overlaps whatever order they ran in.
    ASSERT_EQ(chunks.size(), 10u);
    std::size_t expect = 5;
    for (const auto& [b, e] : chunks) {
        EXPECT_EQ(b, expect);
        EXPECT_EQ(e, b + 100);
        expect = e;
    }

    chunks.clear();
    global_executor().parallel_for(0, 250, 100, [&](std::size_t b, std::size_t e) {
        std::lock_guard<std::mutex> lock(m);
        chunks.insert({b, e});
    });
    EXPECT_EQ(chunks, (std::set<std::pair<std::size_t, std::size_t>>{{0, 100}, {100, 200}, {200, 250}}));

    int calls = 0;
    global_executor().parallel_for(7, 7, 10, [&](std::size_t, std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Every index once, whatever the range's offset, length and grain.
TEST(Executor, EachIndexRunsOnceWhateverTheChunking)
{
    struct Case {
        std::size_t begin, end, grain;
    };
    // Covers whole chunks (624 is 26 * 24), a remainder (100000 by 24), a grain larger than the
    // range, a grain of zero and an empty range.
    const Case cases[] = {{0, 624, 24},   {3, 227, 1},   {0, 5, 24},   {10, 11, 7},
                          {0, 100000, 24}, {0, 913, 0}, {50, 50, 24}, {0, 9 * 24, 24}};
    for (const Case& c : cases) {
        // Sized by end, not by length, so i indexes it directly; slots below begin must stay 0.
        std::vector<std::atomic<int>> hits(c.end);
        global_executor().parallel_for_each_index(c.begin, c.end, c.grain, [&](std::size_t i) { hits[i].fetch_add(1); });
        for (std::size_t i = 0; i < c.end; ++i)
            ASSERT_EQ(hits[i].load(), i >= c.begin ? 1 : 0) << c.begin << ".." << c.end << " by " << c.grain << ": " << i;
    }
}

TEST(Executor, ParallelLoopsFromSeveralOutsideThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<std::size_t> total{0};
    // total is read right after the joins, so a loop that returned before its chunks were done
    // could leave it short of 80000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                global_executor().parallel_for(0, 1000, 10, [&](std::size_t b, std::size_t e) {
                    total.fetch_add(e - b, std::memory_order_relaxed);
                });
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(total.load(), 4u * 20u * 1000u);
}

TEST(Executor, ATaskThatThrowsStillReleasesItsSuccessors)
{
    TaskGraph graph;
    std::atomic<bool> ran{false};
    // The exception must not escape the executor or leave b waiting, or wait_for_all() below could
    // not return normally.
    auto a = graph.emplace([] { throw std::runtime_error("boom"); });
    auto b = graph.emplace([&] { ran = true; });
    a.precede(b);
    global_executor().run(graph);
    global_executor().wait_for_all();
    EXPECT_TRUE(ran.load());
}
