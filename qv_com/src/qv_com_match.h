// Keyed match queue: fixed-size records stored by a signed 32-bit key (a frame
// index) in up to 8 streams, fetched later by key within a bias.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qv_base.h"

#define QV_COM_MATCH_MAX_CNT 512u
#define QV_COM_MATCH_MAX_CHN 8u

// Flag of the matchNum word: a full stream drops its oldest record instead of
// its newest one.
#define QV_COM_MATCH_EVICT_OLDEST 0x80000000u

#define QV_COM_MATCH_ERR_ARG 0xFFFFFFFFu
#define QV_COM_MATCH_ERR_BIAS 0x8000200u  // no record within the bias inside the stored range
#define QV_COM_MATCH_ERR_EMPTY 0x8000201u // the stream is empty
#define QV_COM_MATCH_ERR_LOW 0x8000202u   // below every stored key: it will never come
#define QV_COM_MATCH_ERR_HIGH 0x8000203u  // above every stored key: not arrived yet

// Called with the store's lock held; must not call the store.
typedef void (*QV_COM_MATCH_RELEASE_FXN)(void *arg, int32_t key, void *data, uint32_t size);
typedef void (*QV_COM_MATCH_MERGE_FXN)(void *arg, uint32_t chn, const void *newData, void *storedData,
                                       uint32_t size);

typedef struct {
    uint32_t cnt;        // slots per stream, 1 to 512
    uint32_t udata_size; // record size in bytes
    uint32_t bias;       // largest key difference that still matches
    uint32_t matchNum;   // streams, at most 8; may carry QV_COM_MATCH_EVICT_OLDEST
    uint32_t bRemove;    // a fetched record leaves the store
    uint32_t bMerge;     // a put of a stored key is merged into that record
    QV_COM_MATCH_RELEASE_FXN pfnRelease;
    QV_COM_MATCH_MERGE_FXN pfnMerge;
    void *pArg;
} ST_COM_MATCH_PARAM;

QV_ABI32_SIZE(ST_COM_MATCH_PARAM, 36);
QV_ABI32_OFFSET(ST_COM_MATCH_PARAM, pfnRelease, 24);
QV_ABI32_OFFSET(ST_COM_MATCH_PARAM, pArg, 32);

typedef struct QV_COM_MATCH_LINK {
    struct QV_COM_MATCH_LINK *next;
    struct QV_COM_MATCH_LINK *prev;
} QV_COM_MATCH_LINK;

// Element header; its record area follows it.
typedef struct {
    uint32_t uiUsed;
    int32_t iKey; // -1 when free
    uint8_t *pucData;
    QV_COM_MATCH_LINK stLink;
} QV_COM_MATCH_ELE;

QV_ABI32_SIZE(QV_COM_MATCH_ELE, 20);

typedef struct {
    std::atomic<uint32_t> uiInited;
    pthread_mutex_t stLock;
    QV_COM_MATCH_ELE *apstSlot[QV_COM_MATCH_MAX_CHN][QV_COM_MATCH_MAX_CNT];
    QV_COM_MATCH_LINK astList[QV_COM_MATCH_MAX_CHN]; // stored elements, oldest first
    ST_COM_MATCH_PARAM stParam; // matchNum without the flag
    uint32_t uiStride;          // bytes per element
    uint32_t bEvictOldest;
    // the elements follow, stream after stream
} QV_COM_MATCH_S;

typedef QV_COM_MATCH_S *QV_COM_MATCH_HANDLE;

// Bytes per element: the header and the record, rounded up to 8.
uint32_t QV_COM_MatchStride(uint32_t udataSize);

uint32_t QV_COM_MatchCreate(QV_COM_MATCH_HANDLE *queue, const ST_COM_MATCH_PARAM *pCreateParam);
uint32_t QV_COM_MatchPut(QV_COM_MATCH_HANDLE queue, uint32_t chn, int32_t key, const void *udata, uint32_t size);
// Fetches the oldest record of the stream whose key lies within the bias of key;
// *outKey (when given) gets its key.
uint32_t QV_COM_MatchGet(QV_COM_MATCH_HANDLE queue, uint32_t chn, int32_t key, void *udata, uint32_t size,
                         int32_t *outKey);
uint32_t QV_COM_MatchDestory(QV_COM_MATCH_HANDLE queue);
uint32_t QV_COM_Match_Fetch_Ele(QV_COM_MATCH_HANDLE queue, QV_COM_MATCH_ELE *ele, void *udata, uint32_t size,
                                int32_t *outKey, uint32_t bRemove);
