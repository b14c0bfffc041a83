// Ring building, tail and count, clearing, and the box records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log_capture.h"
#include "qv_ipc_stage_kit.h"
#include "qv_jifeiren.h"

using qvtest::LogCapture;

namespace
{

// A channel record with only the rings' fields in use.
struct RingChannel {
    QV_IPC_HANDLE chn;
    RingChannel()
    {
        // The zeroing has to come before the mutexes are set up, since it would wipe their state.
        // It also leaves the ring heads null and the ring lengths 0 until a test fills them in.
        std::memset(static_cast<void *>(&chn), 0, sizeof chn);
        pthread_mutex_init(&chn.stDet2MotLock, nullptr);
        pthread_mutex_init(&chn.stMot2RecLock, nullptr);
        pthread_mutex_init(&chn.stDet2QaLock, nullptr);
    }
    // The rings are not freed here. A test that hangs a ring on the channel has to pass it to the
    // matching free function itself, with the node count it was built with.
    ~RingChannel()
    {
        pthread_mutex_destroy(&chn.stDet2MotLock);
        pthread_mutex_destroy(&chn.stMot2RecLock);
        pthread_mutex_destroy(&chn.stDet2QaLock);
    }
};

// Follows pstNext from head and gives n pointers, with no check for null or for a repeat. Asking
// for one more than the ring length therefore brings the head round again: a ring of one node
// walked with n = 2 gives the same pointer twice.
template <typename Node> std::vector<Node *> walk(Node *head, int n)
{
    std::vector<Node *> v;
    for (Node *p = head; n-- > 0; p = p->pstNext)
        v.push_back(p);
    return v;
}

template <typename Node> bool cleared(const Node *n)
{
    // The first pointer's worth of bytes holds the link, which is never zero in a ring, so the
    // check starts behind it. This relies on pstNext being the first member. Padding bytes are
    // checked too.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(n) + sizeof(void *);
    for (size_t i = 0; i < sizeof(Node) - sizeof(void *); ++i)
        if (b[i] != 0)
            return false;
    return true;
}

TEST(Ring, BuildsCirclesOfClearedNodes)
{
    LogCapture cap(1);
    for (int32_t n : {1, 2, 6, 30}) {
        SCOPED_TRACE(n);
        ST_DET2MOT *d = QV_JFR_AllocDet2MotList(n);
        ST_MOT2REC *m = QV_JFR_AllocMot2RecList(n);
        ST_DET2QA *q = QV_JFR_AllocDet2QaList(n);
        ASSERT_TRUE(d != nullptr && m != nullptr && q != nullptr);
        auto dv = walk(d, n + 1);
        auto mv = walk(m, n + 1);
        auto qv = walk(q, n + 1);
        EXPECT_EQ(dv[n], d) << "the last node links to the first; one node to itself";
        EXPECT_EQ(mv[n], m);
        EXPECT_EQ(qv[n], q);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_TRUE(cleared(dv[i]) && cleared(mv[i]) && cleared(qv[i])) << i;
            // Coming back to the head after n steps is not proof enough: a ring of 3 nodes would
            // also be back at its head after 6 steps. Only n different nodes show that the length
            // is right.
            for (int32_t j = 0; j < i; ++j)
                EXPECT_NE(dv[i], dv[j]);
        }
        // A ring has no null link to stop at, so the free functions have to be told the length.
        EXPECT_EQ(QV_JFR_FreeDet2MotList(d, n), 0u);
        EXPECT_EQ(QV_JFR_FreeMot2RecList(m, n), 0u);
        EXPECT_EQ(QV_JFR_FreeDet2QaList(q, n), 0u);
    }
    EXPECT_TRUE(LogCapture::all().empty());
}

TEST(Ring, RefusesZeroLengthAndNullHead)
{
    LogCapture cap(1);
    EXPECT_EQ(QV_JFR_AllocDet2MotList(0), nullptr);
    EXPECT_EQ(QV_JFR_AllocMot2RecList(0), nullptr);
    EXPECT_EQ(QV_JFR_AllocDet2QaList(0), nullptr);
    // Three refusals were made, one per ring type, so the count shows that each function logs its
    // own.
    EXPECT_EQ(LogCapture::count("bufNum is 0\n"), 3u);
    EXPECT_EQ(QV_JFR_FreeDet2MotList(nullptr, 3), 0x8000011u);
    EXPECT_EQ(QV_JFR_FreeMot2RecList(nullptr, 3), 0x8000011u);
    EXPECT_EQ(QV_JFR_FreeDet2QaList(nullptr, 3), 0x8000011u);
    EXPECT_EQ(LogCapture::count("head is NULL\n"), 3u);
}

// Producer and consumer steps by hand: fill at the tail, take at the head.
TEST(Ring, TailAndValidCountFollowTheFilledRun)
{
    RingChannel rc;
    QV_IPC_HANDLE *c = &rc.chn;
    const int32_t n = 4;
    // The length in the channel is set by hand and must match the allocated ring, because the tail
    // and count functions work from the channel alone.
    c->Det2MotNum = n;
    c->pstDet2MotHead = QV_JFR_AllocDet2MotList(n);
    auto nodes = walk(c->pstDet2MotHead, n);

    EXPECT_EQ(QV_JFR_GetDet2MotListTail(c), nodes[0]);
    EXPECT_EQ(QV_JFR_GetDet2MotValidNum(c), 0u);
    for (int32_t i = 0; i < n; ++i) {
        ST_DET2MOT *t = QV_JFR_GetDet2MotListTail(c);
        ASSERT_EQ(t, nodes[i]);
        // Finding the tail does not claim it. The node counts as filled once bReady is set, and
        // the next search then moves on by one.
        t->bReady = 1;
        EXPECT_EQ(QV_JFR_GetDet2MotValidNum(c), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(QV_JFR_GetDet2MotListTail(c), nullptr) << "full";

    // The consumer takes the head: its slot is the next tail, after the run.
    c->pstDet2MotHead->bReady = 0;
    // bReady is cleared through the head before the head moves on; the other way round, the wrong
    // node would be released.
    c->pstDet2MotHead = c->pstDet2MotHead->pstNext;
    // The head is now nodes[1] and the filled run is nodes 1, 2 and 3. The step after nodes[3]
    // wraps round to nodes[0], which is free.
    EXPECT_EQ(QV_JFR_GetDet2MotValidNum(c), 3u);
    EXPECT_EQ(QV_JFR_GetDet2MotListTail(c), nodes[0]);

    // Clearing frees every node and keeps the head.
    QV_JFR_ClearDet2MotList(c);
    EXPECT_EQ(c->pstDet2MotHead, nodes[1]);
    EXPECT_EQ(QV_JFR_GetDet2MotValidNum(c), 0u);
    EXPECT_EQ(QV_JFR_GetDet2MotListTail(c), nodes[1]);

    // A ring length below 1 has neither tail nor filled nodes.
    c->Det2MotNum = 0;
    EXPECT_EQ(QV_JFR_GetDet2MotListTail(c), nullptr);
    EXPECT_EQ(QV_JFR_GetDet2MotValidNum(c), 0u);
    // The ring is freed with the local n, as Det2MotNum is 0 by now. Starting at nodes[0] instead
    // of the current head makes no difference in a circle.
    EXPECT_EQ(QV_JFR_FreeDet2MotList(nodes[0], n), 0u);
}

TEST(Ring, OneNodeRingIsRefilledOnceTaken)
{
    RingChannel rc;
    QV_IPC_HANDLE *c = &rc.chn;
    c->Mot2RecNum = 1;
    c->pstMot2RecHead = QV_JFR_AllocMot2RecList(1);
    ST_MOT2REC *only = c->pstMot2RecHead;
    ASSERT_EQ(QV_JFR_GetMot2RecListTail(c), only);
    only->bReady = 1;
    EXPECT_EQ(QV_JFR_GetMot2RecListTail(c), nullptr);
    EXPECT_EQ(QV_JFR_GetMot2RecValidNum(c), 1u);
    only->bReady = 0;
    // The single node links to itself, so moving the head changes nothing and bReady alone tells a
    // full ring from an empty one.
    c->pstMot2RecHead = only->pstNext;
    EXPECT_EQ(QV_JFR_GetMot2RecListTail(c), only);
    EXPECT_EQ(QV_JFR_FreeMot2RecList(only, 1), 0u);
}

TEST(Ring, ClearOfEveryRing)
{
    RingChannel rc;
    QV_IPC_HANDLE *c = &rc.chn;
    c->Mot2RecNum = 3;
    c->Det2QaNum = 3;
    c->pstMot2RecHead = QV_JFR_AllocMot2RecList(3);
    c->pstDet2QaHead = QV_JFR_AllocDet2QaList(3);
    for (ST_MOT2REC *m : walk(c->pstMot2RecHead, 3))
        m->bReady = 1;
    for (ST_DET2QA *q : walk(c->pstDet2QaHead, 3))
        q->bReady = 1;
    EXPECT_EQ(QV_JFR_GetMot2RecListTail(c), nullptr);
    EXPECT_EQ(QV_JFR_GetDet2QaListTail(c), nullptr);
    QV_JFR_ClearMot2RecList(c);
    QV_JFR_ClearDet2QaList(c);
    EXPECT_EQ(QV_JFR_GetMot2RecListTail(c), c->pstMot2RecHead);
    EXPECT_EQ(QV_JFR_GetDet2QaListTail(c), c->pstDet2QaHead);
    EXPECT_EQ(QV_JFR_FreeMot2RecList(c->pstMot2RecHead, 3), 0u);
    EXPECT_EQ(QV_JFR_FreeDet2QaList(c->pstDet2QaHead, 3), 0u);
}

TEST(Box, DetectorBoxFillsCornersScoreClassAndExtraOnly)
{
    ST_IPC_BOX box;
    // The fill pattern makes a field that the conversion leaves alone recognisable afterwards.
    std::memset(&box, 0x5A, sizeof box);
    const ST_DET_OBJ det = {3, 4, 50, 60, 0.75f, QV_DET_CLASS_NONMOTOR, 1, 0.5f, 4};
    QV_IPC_ConvDet2IpcBox(&box, &det);
    EXPECT_EQ(box.left, 3);
    EXPECT_EQ(box.top, 4);
    EXPECT_EQ(box.right, 50);
    EXPECT_EQ(box.bottom, 60);
    EXPECT_EQ(box.score, 0.75f);
    EXPECT_EQ(box.uiClass, QV_DET_CLASS_NONMOTOR);
    EXPECT_EQ(box.uiExtra, 1u);
    // No behaviour label or score, and the quality words are untouched.
    uint32_t mark;
    std::memset(&mark, 0x5A, sizeof mark);
    EXPECT_EQ(box.uiBehLabel, mark);
    EXPECT_EQ(box.bQuality, mark);
    EXPECT_EQ(box.uiWord24, mark);
    EXPECT_EQ(box.uiWord28, mark);
}

TEST(Box, StoredQualityConvention)
{
    ST_IPC_BOX box = {};
    box.fQuality = 0.93f; // a bare detection score
    EXPECT_FALSE(QV_IPC_BoxIsAssessed(&box));
    QV_IPC_BoxSetQuality(&box, 0.0f);
    // Quality is stored with 100 added, so a real quality of 0 becomes 100 and cannot be mistaken
    // for a bare score such as 0.93.
    EXPECT_EQ(box.fQuality, 100.0f);
    EXPECT_TRUE(QV_IPC_BoxIsAssessed(&box));
    QV_IPC_BoxSetQuality(&box, 0.42f);
    EXPECT_EQ(box.fQuality, 0.42f + 100.0f);
}

// Ended tracks first, each group in the tracker's order, at most 30.
TEST(Tracks, EndedFirstAndAtMostThirty)
{
    static ST_JFR_TRACK tracks[40];
    std::memset(tracks, 0, sizeof tracks);
    for (uint32_t i = 0; i < 40; ++i) {
        tracks[i].iTrackID = i;
        tracks[i].bEnd = (i % 4 == 3) ? 1 : 0;
    }
    static ST_MOT2REC node;
    std::memset(static_cast<void *>(&node), 0, sizeof node);
    QV_IPC_MotOrderTracks(&node, tracks, 40);
    ASSERT_EQ(node.uiTrackNum, 30u);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < node.uiTrackNum; ++i)
        ids.push_back(node.satTrackingList[i].iTrackID);
    std::vector<uint32_t> want = {3, 7, 11, 15, 19, 23, 27, 31, 35, 39};
    for (uint32_t i = 0; want.size() < 30; ++i)
        if (i % 4 != 3)
            want.push_back(i);
    EXPECT_EQ(ids, want);

    // The node still holds 30 tracks from the call before, so this shows that the count is reset
    // and not added to.
    QV_IPC_MotOrderTracks(&node, tracks, 0);
    EXPECT_EQ(node.uiTrackNum, 0u);
}

} // namespace
