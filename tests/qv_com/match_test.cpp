/*
 * Tests a keyed record store with several streams, where a put files a record under a stream and
 * key, and a get fetches the oldest one whose key lies within a configured bias. Store wraps the
 * handle, and rec builds contents from key and stream, so a fetched record can be rebuilt and
 * compared byte by byte. The tests go from refused arguments through matching, removal, dropping
 * on a full stream and merging to element layout and concurrent use. Small capacities and the
 * order of puts are chosen so that each expected code or release follows from what is still
 * stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "qv_com_match.h"

using qvtest::LogCapture;

namespace {

struct Rec {
    int32_t key;
    uint32_t stream;
    uint32_t fill[3];
};

Rec rec(int32_t key, uint32_t stream = 0)
{
    // The contents depend on key and stream, so a record from the wrong slot or stream fails the
    // comparison in Store::get. The unsigned multiplication makes negative keys wrap in a defined
    // way.
    return Rec{key, stream, {static_cast<uint32_t>(key) * 3u, stream + 7u, 0xABCDu}};
}

ST_COM_MATCH_PARAM param(uint32_t cnt, uint32_t bias, uint32_t streams = 1, uint32_t remove = 1)
{
    ST_COM_MATCH_PARAM p = {};
    p.cnt = cnt;
    p.udata_size = sizeof(Rec);
    p.bias = bias;
    p.matchNum = streams;
    p.bRemove = remove;
    return p;
}

class Store {
public:
    // A failed create is reported without ending the test and leaves q null, which the destructor
    // checks for.
    explicit Store(const ST_COM_MATCH_PARAM &p) { EXPECT_EQ(QV_COM_MatchCreate(&q, &p), 0u); }
    ~Store()
    {
        if (q != nullptr)
            QV_COM_MatchDestory(q);
    }
    void put(int32_t key, uint32_t chn = 0)
    {
        Rec r = rec(key, chn);
        // ASSERT_EQ returns only from this helper, so the calling test carries on after a failed
        // put.
        ASSERT_EQ(QV_COM_MatchPut(q, chn, key, &r, sizeof r), 0u);
    }
    // The code of a get; on success the record must be the one of *got.
    uint32_t get(int32_t key, int32_t *got = nullptr, uint32_t chn = 0)
    {
        Rec r = {};
        int32_t k = 0;
        // The key found can differ from the one asked for when the bias is not zero, so the
        // expected record is built from k. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value.
        uint32_t ret = QV_COM_MatchGet(q, chn, key, &r, sizeof r, &k);
        if (ret == 0) {
            Rec want = rec(k, chn);
            EXPECT_EQ(memcmp(&r, &want, sizeof r), 0) << "record of key " << k;
            if (got != nullptr)
                *got = k;
        }
        return ret;
    }
    QV_COM_MATCH_HANDLE q = nullptr;
};

TEST(Match, CreateRefusals)
{
    LogCapture cap(4);
    QV_COM_MATCH_HANDLE q = nullptr;
    // 513 and 9 are one past the limits of 512 records and 8 streams.
    struct Case {
        ST_COM_MATCH_PARAM p;
        const char *msg;
    } cases[] = {
        {param(0, 0), "cnt is 0"},
        {param(513, 0), "cnt is 513 too large"},
        {param(4, 0, 9), "matchNum is 9 too large"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QV_COM_MatchCreate(&q, &c.p), QV_COM_MATCH_ERR_ARG) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
    }
    ST_COM_MATCH_PARAM p = param(4, 0);
    p.udata_size = 0;
    EXPECT_EQ(QV_COM_MatchCreate(&q, &p), QV_COM_MATCH_ERR_ARG);
    EXPECT_TRUE(LogCapture::has("udata_size is 0"));
    EXPECT_EQ(QV_COM_MatchCreate(&q, nullptr), QV_COM_MATCH_ERR_ARG);
    EXPECT_TRUE(LogCapture::has("pCreateParam is null"));
    EXPECT_EQ(QV_COM_MatchCreate(nullptr, &p), QV_COM_MATCH_ERR_ARG);
    EXPECT_TRUE(LogCapture::has("queue is null"));
    // Both counts are at their limits and pass, so the refusal comes from the size: 512 * 8
    // records of almost 4 GiB each.
    p = param(512, 0, 8);
    p.udata_size = 0xFFFFFF00u; // more than one allocation can hold
    EXPECT_EQ(QV_COM_MatchCreate(&q, &p), QV_COM_MATCH_ERR_ARG);
    EXPECT_TRUE(LogCapture::has("hqueue alloc error"));
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(QV_COM_MatchDestory(nullptr), QV_COM_MATCH_ERR_ARG);
}

TEST(Match, CreateLogsItsShape)
{
    LogCapture cap(4);
    Store s(param(6, 2));
    char line[96];
    snprintf(line, sizeof line, "hqueue=%p cnt=6 udata_size=%d bias=2 Ok", static_cast<void *>(s.q),
             static_cast<int>(sizeof(Rec)));
    EXPECT_TRUE(LogCapture::has(line)) << line;
}

TEST(Match, CallRefusals)
{
    LogCapture cap(4);
    // With two streams, channel 2 is the first one out of range.
    Store s(param(4, 0, 2));
    Rec r = rec(1);
    EXPECT_EQ(QV_COM_MatchPut(nullptr, 0, 1, &r, sizeof r), QV_COM_MATCH_ERR_ARG);
    EXPECT_EQ(QV_COM_MatchPut(s.q, 0, 1, nullptr, sizeof r), QV_COM_MATCH_ERR_ARG);
    EXPECT_TRUE(LogCapture::has("udata is null"));
    EXPECT_EQ(QV_COM_MatchPut(s.q, 2, 1, &r, sizeof r), QV_COM_MATCH_ERR_ARG);
    EXPECT_TRUE(LogCapture::has("chn error"));
    // The size must equal the configured 20 bytes exactly: one byte less (19) and four more (24)
    // are both refused.
    EXPECT_EQ(QV_COM_MatchPut(s.q, 0, 1, &r, sizeof r - 1), QV_COM_MATCH_ERR_ARG);
    EXPECT_EQ(QV_COM_MatchGet(s.q, 0, 1, &r, sizeof r + 4, nullptr), QV_COM_MATCH_ERR_ARG);
    EXPECT_TRUE(LogCapture::has("udata_size is 19 error"));
    EXPECT_TRUE(LogCapture::has("udata_size is 24 error"));
    EXPECT_EQ(QV_COM_MatchGet(s.q, 5, 1, &r, sizeof r, nullptr), QV_COM_MATCH_ERR_ARG);
    EXPECT_EQ(QV_COM_MatchGet(s.q, 0, 1, nullptr, sizeof r, nullptr), QV_COM_MATCH_ERR_ARG);
    EXPECT_EQ(s.get(1), QV_COM_MATCH_ERR_EMPTY) << "the refused put stored nothing";

    // Zero streams can be created, but then even channel 0 is out of range for both calls.
    Store none(param(4, 0, 0));
    EXPECT_EQ(QV_COM_MatchPut(none.q, 0, 1, &r, sizeof r), QV_COM_MATCH_ERR_ARG);
    EXPECT_EQ(QV_COM_MatchGet(none.q, 0, 1, &r, sizeof r, nullptr), QV_COM_MATCH_ERR_ARG);
}

TEST(Match, FetchWithinTheBias)
{
    // On a miss the code tells where the key lies: HIGH above the stored keys, LOW below them,
    // BIAS between them. With bias 2 and key 7, all of 9, 6 and 5 qualify and 9 wins because it
    // was put first. INT32_MIN - INT32_MAX would wrap to 1 in 32 bits and match within a bias of
    // 10. The full range is 4294967295, exactly the bias 0xFFFFFFFF, so that row succeeds.
    struct Case {
        uint32_t bias;
        std::vector<int32_t> stored;
        int32_t key;
        uint32_t ret;
        int32_t got;
    } cases[] = {
        {0, {5, 6, 8}, 7, QV_COM_MATCH_ERR_BIAS, 0},
        {0, {5, 6, 8}, 9, QV_COM_MATCH_ERR_HIGH, 0},
        {0, {5, 6, 8}, 4, QV_COM_MATCH_ERR_LOW, 0},
        {0, {5, 6, 8}, 6, 0, 6},
        {2, {4, 6}, 7, 0, 6},       // 4 differs by 3
        {2, {9, 6, 5}, 7, 0, 9},    // the oldest within the bias
        {0, {}, 7, QV_COM_MATCH_ERR_EMPTY, 0},
        // Differences taken in 64 bits at the ends of the key range.
        {10, {INT32_MAX}, INT32_MIN, QV_COM_MATCH_ERR_LOW, 0},
        {10, {INT32_MIN}, INT32_MAX, QV_COM_MATCH_ERR_HIGH, 0},
        {10, {INT32_MAX - 3}, INT32_MAX, 0, INT32_MAX - 3},
        {0xFFFFFFFFu, {INT32_MIN}, INT32_MAX, 0, INT32_MIN},
        {5, {-1}, 2, 0, -1},
    };
    for (const Case &c : cases) {
        Store s(param(8, c.bias));
        for (int32_t k : c.stored)
            s.put(k);
        int32_t got = 0;
        EXPECT_EQ(s.get(c.key, &got), c.ret) << "bias " << c.bias << " key " << c.key;
        // got is set only by a successful get, so a miss has no key to compare.
        if (c.ret == 0) {
            EXPECT_EQ(got, c.got) << "bias " << c.bias << " key " << c.key;
        }
    }
}

TEST(Match, RemoveFlag)
{
    Store removing(param(4, 0));
    removing.put(3);
    removing.put(4);
    EXPECT_EQ(removing.get(3), 0u);
    // Key 4 is still stored and lies above 3, hence LOW; once 4 has gone too, the same kind of
    // request gives EMPTY.
    EXPECT_EQ(removing.get(3), QV_COM_MATCH_ERR_LOW) << "fetched and removed";
    EXPECT_EQ(removing.get(4), 0u);
    EXPECT_EQ(removing.get(4), QV_COM_MATCH_ERR_EMPTY);

    Store keeping(param(4, 0, 1, 0));
    keeping.put(3);
    EXPECT_EQ(keeping.get(3), 0u);
    EXPECT_EQ(keeping.get(3), 0u) << "still stored";
}

TEST(Match, StreamsAreIndependent)
{
    Store s(param(4, 0, 3));
    s.put(1, 0);
    // Key 1 is also in stream 0; the stream number inside the record shows which of the two a get
    // returned.
    s.put(1, 2);
    s.put(2, 2);
    EXPECT_EQ(s.get(1, nullptr, 1), QV_COM_MATCH_ERR_EMPTY);
    int32_t got = 0;
    EXPECT_EQ(s.get(1, &got, 2), 0u);
    EXPECT_EQ(s.get(2, &got, 2), 0u);
    EXPECT_EQ(s.get(1, &got, 0), 0u);
}

struct Calls {
    std::vector<int32_t> released;
    int merges = 0;
};

void on_release(void *arg, int32_t key, void *data, uint32_t size)
{
    // The stored key and size must reach the callback together with the record's own data.
    EXPECT_EQ(size, sizeof(Rec));
    EXPECT_EQ(static_cast<Rec *>(data)->key, key);
    static_cast<Calls *>(arg)->released.push_back(key);
}

void on_merge(void *arg, uint32_t chn, const void *newData, void *storedData, uint32_t size)
{
    EXPECT_EQ(chn, 1u);
    EXPECT_EQ(size, sizeof(Rec));
    // Merging changes the stored record in place, and the sum shows how many puts went into it.
    static_cast<Rec *>(storedData)->fill[2] += static_cast<const Rec *>(newData)->fill[2];
    ++static_cast<Calls *>(arg)->merges;
}

TEST(Match, AFullStreamDropsItsNewestRecord)
{
    // Declared before the store so that it outlives the handle that keeps its address in pArg.
    Calls calls;
    ST_COM_MATCH_PARAM p = param(2, 0, 2);
    p.pfnRelease = on_release;
    p.pArg = &calls;
    Store s(p);
    s.put(1);
    s.put(2);
    s.put(1, 1);
    // Stream 0 is full with 1 and 2, so 2 is released and 3 takes its place. Asking for 2 then
    // gives BIAS, as 1 and 3 lie on either side.
    s.put(3);
    EXPECT_EQ(calls.released, std::vector<int32_t>{2});
    EXPECT_EQ(s.get(2), QV_COM_MATCH_ERR_BIAS);
    int32_t got = 0;
    EXPECT_EQ(s.get(1, &got), 0u);
    EXPECT_EQ(s.get(3, &got), 0u);
    EXPECT_EQ(calls.released, (std::vector<int32_t>{2, 1, 3})) << "removal releases too";
    EXPECT_EQ(s.get(1, &got, 1), 0u) << "the other stream lost nothing";
}

TEST(Match, TheEvictionFlagDropsTheOldestRecordOfAFullStream)
{
    Calls calls;
    ST_COM_MATCH_PARAM p = param(2, 0, 2);
    // The flag travels in the same word as the stream count, so it is added to the 2 already there
    // and has to be split off again at create.
    p.matchNum |= QV_COM_MATCH_EVICT_OLDEST;
    p.pfnRelease = on_release;
    p.pArg = &calls;
    Store s(p);
    ASSERT_NE(s.q, nullptr);
    EXPECT_EQ(s.q->stParam.matchNum, 2u) << "the flag is not a stream count";
    s.put(1);
    s.put(2);
    s.put(1, 1);
    s.put(3);
    s.put(4);
    // Putting 3 drops 1 and putting 4 drops 2. This has to be checked before the gets below, which
    // release the records they remove.
    EXPECT_EQ(calls.released, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(s.get(2), QV_COM_MATCH_ERR_LOW);
    int32_t got = 0;
    EXPECT_EQ(s.get(3, &got), 0u);
    EXPECT_EQ(s.get(4, &got), 0u);
    EXPECT_EQ(s.get(1, &got, 1), 0u) << "the other stream lost nothing";
    EXPECT_EQ(s.get(1, &got, 2), QV_COM_MATCH_ERR_ARG) << "two streams only";

    ST_COM_MATCH_PARAM many = param(2, 0, 9);
    // Masking off the flag leaves 9, which must be refused as it is without the flag.
    many.matchNum |= QV_COM_MATCH_EVICT_OLDEST;
    QV_COM_MATCH_HANDLE q = nullptr;
    EXPECT_EQ(QV_COM_MatchCreate(&q, &many), QV_COM_MATCH_ERR_ARG) << "the stream limit still holds";
}

TEST(Match, MergeIntoTheStoredRecord)
{
    Calls calls;
    ST_COM_MATCH_PARAM p = param(4, 0, 2, 0);
    p.bMerge = 1;
    p.pfnMerge = on_merge;
    p.pArg = &calls;
    Store s(p);
    Rec r = rec(5, 1);
    ASSERT_EQ(QV_COM_MatchPut(s.q, 1, 5, &r, sizeof r), 0u);
    // The key is already stored, so this put merges: 0xABCD + 0xABCD = 0x1579A. The first put had
    // nothing to merge with, and the third has a new key, which leaves one merge in all.
    ASSERT_EQ(QV_COM_MatchPut(s.q, 1, 5, &r, sizeof r), 0u);
    ASSERT_EQ(QV_COM_MatchPut(s.q, 1, 6, &r, sizeof r), 0u);
    EXPECT_EQ(calls.merges, 1);
    Rec out = {};
    int32_t k = 0;
    // Store::get would not do here, since it expects the unmerged contents, and the record under
    // key 6 still carries key 5 inside.
    ASSERT_EQ(QV_COM_MatchGet(s.q, 1, 5, &out, sizeof out, &k), 0u);
    EXPECT_EQ(out.fill[2], 2 * 0xABCDu);
    ASSERT_EQ(QV_COM_MatchGet(s.q, 1, 6, &out, sizeof out, &k), 0u);
    EXPECT_EQ(k, 6) << "a new key is stored";

    ST_COM_MATCH_PARAM noFn = param(4, 0, 1, 0);
    noFn.bMerge = 1; // without a merge callback a put is stored anew
    Store t(noFn);
    t.put(5);
    t.put(5);
    EXPECT_EQ(t.get(5), 0u);
}

TEST(Match, ElementsDoNotOverlap)
{
    // Every record size from 1 to 40 bytes, every slot filled with its own bytes.
    for (uint32_t size = 1; size <= 40; ++size) {
        EXPECT_EQ(QV_COM_MatchStride(size) % 8, 0u);
        EXPECT_GE(QV_COM_MatchStride(size), sizeof(QV_COM_MATCH_ELE) + size);
        if (sizeof(void *) == 4) {
            // This is 20 bytes plus the record, rounded up to 8: size 1 gives 24 and size 20 gives
            // 40.
            EXPECT_EQ(QV_COM_MatchStride(size), (size + 27) & ~7u);
        }
        // Five records for five slots fill each stream without dropping any, and removal is off.
        ST_COM_MATCH_PARAM p = param(5, 0, 2, 0);
        p.udata_size = size;
        QV_COM_MATCH_HANDLE q = nullptr;
        ASSERT_EQ(QV_COM_MatchCreate(&q, &p), 0u);
        std::vector<uint8_t> buf(size);
        for (uint32_t chn = 0; chn < 2; ++chn) {
            for (int32_t k = 0; k < 5; ++k) {
                // Stream 0 gets the bytes 1 to 5 and stream 1 the bytes 17 to 21. All slots are
                // written before the first is read, so an overlap shows up as a neighbour's value.
                memset(buf.data(), static_cast<int>(chn * 16 + k + 1), size);
                ASSERT_EQ(QV_COM_MatchPut(q, chn, k, buf.data(), size), 0u);
            }
        }
        for (uint32_t chn = 0; chn < 2; ++chn) {
            for (int32_t k = 0; k < 5; ++k) {
                ASSERT_EQ(QV_COM_MatchGet(q, chn, k, buf.data(), size, nullptr), 0u);
                for (uint8_t b : buf)
                    ASSERT_EQ(b, chn * 16 + k + 1) << "size " << size << " stream " << chn << " key " << k;
            }
        }
        QV_COM_MatchDestory(q);
    }
}

TEST(Match, ConcurrentProducersAndOneConsumer)
{
    constexpr int kProducers = 4;
    constexpr int32_t kKeys = 1000; // 500 a stream, below the 512 slots: nothing is dropped
    Store s(param(512, 0, 2));
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // Holds the producers back until all of them exist, so that they really compete.
            while (!go.load())
                std::this_thread::yield();
            for (int32_t k = p; k < kKeys; k += kProducers) {
                // Producers 0 and 2 write the even keys to stream 0, producers 1 and 3 the odd
                // keys to stream 1.
                uint32_t chn = static_cast<uint32_t>(p % 2);
                Rec r = rec(k, chn);
                EXPECT_EQ(QV_COM_MatchPut(s.q, chn, k, &r, sizeof r), 0u);
            }
        });
    }
    go.store(true);
    // The consumer asks for every key in order and asks again until it arrives.
    for (int32_t k = 0; k < kKeys; ++k) {
        // Repeats the producers' mapping: key 6 comes from producer 6 % 4 = 2 and so lies in
        // stream 0.
        uint32_t chn = static_cast<uint32_t>((k % kProducers) % 2);
        int32_t got = -1;
        uint32_t ret;
        // With bias 0 only the exact key matches, so the loop repeats until its producer has put
        // it. A code outside the not-found range fails the test at once instead of being retried.
        while ((ret = s.get(k, &got, chn)) != 0) {
            // Two producers share a stream, so any not-found code may come first.
            ASSERT_TRUE(ret >= QV_COM_MATCH_ERR_BIAS && ret <= QV_COM_MATCH_ERR_HIGH)
                << "key " << k << " code " << std::hex << ret;
            std::this_thread::yield();
        }
        ASSERT_EQ(got, k);
    }
    for (std::thread &t : producers)
        t.join();
    // Each key was fetched once and removed, so a record left in either stream would have been
    // stored twice or not removed.
    EXPECT_EQ(s.get(0, nullptr, 0), QV_COM_MATCH_ERR_EMPTY);
    EXPECT_EQ(s.get(0, nullptr, 1), QV_COM_MATCH_ERR_EMPTY);
}

} // namespace
