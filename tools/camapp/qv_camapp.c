/* Sample camera application: logs, version, init from an init XML text,
 * detector sizes per channel type, then one channel fed with the frames of a
 * synthetic scene, and shutdown. Type 9 (the default) tracks; type 1 also
 * recognises, and reports each target's snapshot object; type 0 does so for
 * persons with their faces, vehicles and non-motor vehicles.
 *
 *   qv_camapp [-l level] [-s WIDTHxHEIGHT] [-m model_type] [-f frames] [-t targets] [-c type] [-q]
 *             [init.xml]
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "iqv_ipc.h"
#include "qv_scene.h"

/* Runs one camera channel on drawn scene frames and checks that each frame fed is answered. main
   reads the options, starts the library from an XML text, writes the scene's models to a temporary
   directory and hands over to run_channel, which draws a frame into a slot and passes it on with
   the address of its entry in tags. The library returns that address to on_result on its own
   thread, where g_run is updated under its lock and the waiting feeder is woken. A slot may be
   drawn again only when its earlier frame is finished. Shutdown goes from channel to library to
   scene to files. */
static const char kDefaultInitXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<init_config>\n"
                                      "  <device_type>0</device_type>\n"
                                      "  <device_sub_type>0</device_sub_type>\n"
                                      "  <run_mode>1</run_mode>\n"
                                      "  <channel_nums>1</channel_nums>\n"
                                      "  <detective_model>0</detective_model>\n"
                                      "  <!-- one 1080p video tracking channel -->\n"
                                      "  <channel_0_info>\n"
                                      "    <resolution width=\"1920\" height=\"1080\"/>\n"
                                      "    <channel_type>9</channel_type>\n"
                                      "    <is_traditional>1</is_traditional>\n"
                                      "  </channel_0_info>\n"
                                      "</init_config>\n";

/* Type 1: outside traditional mode, so that the non-motor classifier runs. */
static const char kRecInitXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<init_config>\n"
                                  "  <device_type>0</device_type>\n"
                                  "  <device_sub_type>0</device_sub_type>\n"
                                  "  <run_mode>0</run_mode>\n"
                                  "  <channel_nums>1</channel_nums>\n"
                                  "  <detective_model>0</detective_model>\n"
                                  "  <!-- one 1080p video tracking channel with recognition -->\n"
                                  "  <channel_0_info>\n"
                                  "    <resolution width=\"1920\" height=\"1080\"/>\n"
                                  "    <channel_type>1</channel_type>\n"
                                  "    <is_traditional>1</is_traditional>\n"
                                  "  </channel_0_info>\n"
                                  "</init_config>\n";

/* Type 0: outside traditional mode. */
static const char kAllInitXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<init_config>\n"
                                  "  <device_type>0</device_type>\n"
                                  "  <device_sub_type>0</device_sub_type>\n"
                                  "  <run_mode>0</run_mode>\n"
                                  "  <channel_nums>1</channel_nums>\n"
                                  "  <detective_model>0</detective_model>\n"
                                  "  <!-- one 1080p all-target video channel -->\n"
                                  "  <channel_0_info>\n"
                                  "    <resolution width=\"1920\" height=\"1080\"/>\n"
                                  "    <channel_type>0</channel_type>\n"
                                  "    <is_traditional>1</is_traditional>\n"
                                  "  </channel_0_info>\n"
                                  "</init_config>\n";

/* Applied to the type 1 channel before its first frame. */
static const char kRecControlXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<iss_alg_config>\n"
    "<Snapshot><HumanFalseDetectionSwitch>1</HumanFalseDetectionSwitch></Snapshot>\n"
    "</iss_alg_config>\n";

/* Applied to the type 0 channel before its first frame: face sizes the
 * detector size admits, and the face and person thresholds. */
static const char kAllControlXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<iss_alg_config>\n"
    "<FACE><fDetFaceThresh>0.5</fDetFaceThresh><fDetPedThresh>0.5</fDetPedThresh>"
    "<FaceDetectMode>0</FaceDetectMode><iMinFace>17</iMinFace>"
    "<iMaxFace>399</iMaxFace></FACE>\n"
    "</iss_alg_config>\n";

#define CAM_TYPE_ISS 9u                  /* tracking */
#define CAM_TYPE_REC 1u                  /* tracking with recognition */
#define CAM_TYPE_ALL 0u                  /* every target kind, persons with their faces */
/* The scene is created with this many slots for type 9, and run_channel picks the slot as frame
   number modulo this value, so the two uses must agree. */
#define CAM_SLOTS 4u                     /* type 9: frames in flight, each in its own scene slot */
#define CAM_REC_SLOTS QV_SCENE_MAX_SLOTS /* type 1: frames the library may hold as well */
#define CAM_WAIT_SECONDS 120             /* fail-safe for a result that never comes */
#define CAM_MODEL_NAME "exkn.wk"
#define CAM_ALL_MODEL_NAME "nekn.wk"
/* Size of the counters by scene kind. rec_kinds refuses a kind at or above it, so a larger kind
   needs a larger value here. */
#define CAM_SCENE_KINDS 8u

/* answered[f] bits: type 9 has one record per frame, type 1 two. */
#define CAM_GOT_TRACK 1u
/* Set only after CAM_GOT_TRACK, so a frame goes from 0 to 1 to 3. */
#define CAM_GOT_SNAP 2u

/* Files of the model directory, removed at the end. */
static const char *const kModelFiles[] = {
    CAM_MODEL_NAME, CAM_ALL_MODEL_NAME, "mqe.wk", "mqs.wk", "mqe_moto.wk", "mqs_moto.wk",
    "wus.wk",       "owt.wk",           "jqw.wk", "ga.wk",  "gt.wk",       "jq.wk",
    "st.wk",        "vehicle_index.txt"};

/* What the result callback collects; guarded by lock. */
typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    uint32_t frameNum;
    /* Must stay at the same address while the channel exists, because pointers into it are with
       the library and come back in the callback. */
    uint32_t *tags;     /* tags[f] == f: frame f's output pointer */
    uint8_t *answered;  /* set once frame f's result or loss report came */
    uint32_t results;   /* tracking records */
    uint32_t lost;      /* loss reports */
    uint32_t bad;       /* unexpected calls */
    uint64_t ended;     /* objects with their end flag */
    uint64_t keyFrames; /* objects with lprready */
    /* Grows as identities turn up: room for 64 first, then doubled. Released at the end of main. */
    int64_t *ids;       /* identities seen */
    uint32_t idNum;
    uint32_t idCap;
    int quiet;
    uint32_t chnType;
    /* 1 for type 9, and 3, both bits, for the types with two records. A loss report sets the whole
       mask at once. */
    uint8_t doneMask;                           /* answered[f] bits of a finished frame */
    uint32_t snapRecords;                       /* type 1: records of the Rec thread */
    /* Addresses only, used for comparison with the slots and neither read through nor freed. */
    uint8_t *held[QV_IPC_RESULT_MAX_BUF_FRAME]; /* images the last of them keeps */
    uint32_t heldNum;
    uint32_t snaps[3];         /* final objects by ObjType */
    uint32_t confirmedPersons; /* of them persons with bEnd (the vote passed) */
} CAM_RUN;

/* The lock and the condition are ready from the start, and all other members begin as zero. main
   fills in the run's settings before a channel exists, so that part needs no lock. */
static CAM_RUN g_run = {.lock = PTHREAD_MUTEX_INITIALIZER, .cond = PTHREAD_COND_INITIALIZER};

static int32_t log_to_stderr(uint32_t level, const char *format, va_list args)
{
    (void)level;
    vfprintf(stderr, format, args);
    /* Looks at the format and not at the printed text: a message whose line end comes from an
       argument gets a second one. */
    size_t len = strlen(format);
    if (len == 0 || format[len - 1] != '\n')
        fputc('\n', stderr);
    return 0;
}

/* Reads a whole file into a writable, terminated buffer. */
static char *read_file(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return NULL;
    char *buf = NULL;
    /* The size is found by seeking to the end. Failures to seek, files of 16 MiB or more, failed
       allocations and short reads all give NULL. On success the caller frees the buffer. */
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        if (size >= 0 && size < 16 * 1024 * 1024 && fseek(f, 0, SEEK_SET) == 0) {
            /* One byte more for the terminator. The buffer must be writable because the library
               changes the text in place. */
            buf = malloc((size_t)size + 1);
            if (buf != NULL && fread(buf, 1, (size_t)size, f) == (size_t)size) {
                buf[size] = '\0';
            } else {
                free(buf);
                buf = NULL;
            }
        }
    }
    fclose(f);
    return buf;
}

static void usage(const char *prog)
{
    fprintf(stderr,
            "usage: %s [-l level 0-4] [-s WIDTHxHEIGHT] [-m model_type] [-f frames 0-%u] [-t targets 1-%u] "
            "[-c channel type 9, 1 or 0] [-q] [init.xml]\n",
            prog, (unsigned)QV_SCENE_MAX_FRAMES, (unsigned)QV_SCENE_MAX_TARGETS);
}

static int parse_u32(const char *text, uint32_t lo, uint32_t hi, uint32_t *out)
{
    char *end = NULL;
    /* strtoul sets errno on overflow but does not clear it on success, so an old value would look
       like an error. */
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    /* Refuses an empty text, trailing characters as in 300x, and values outside lo to hi. The sign
       has its own test because strtoul accepts -1 and turns it into a huge number. The output is
       left untouched on refusal. */
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < lo || v > hi)
        return 0;
    *out = (uint32_t)v;
    return 1;
}

/* Types with a tracking record and a snapshot record per frame. */
static int two_records(uint32_t chnType)
{
    return chnType == CAM_TYPE_REC || chnType == CAM_TYPE_ALL;
}

static uint64_t now_ns(void)
{
    /* The monotonic clock suits measuring a duration, as setting the system time does not move it.
       The timed waits below need the real-time clock instead. */
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static char type_letter(uint32_t objType)
{
    switch (objType) {
    case QV_IPC_OBJ_VEHICLE:
        return 'v';
    case QV_IPC_OBJ_PERSON:
        return 'p';
    case QV_IPC_OBJ_NONMOTOR:
        return 'n';
    default:
        return '?';
    }
}

/* Adds an identity to the set; 0 when memory runs out. */
static int note_identity(CAM_RUN *r, int64_t id)
{
    /* A plain search over the identities seen so far, so a target that appears in many frames is
       counted once. */
    for (uint32_t i = 0; i < r->idNum; ++i) {
        if (r->ids[i] == id)
            return 1;
    }
    if (r->idNum == r->idCap) {
        uint32_t cap = r->idCap == 0 ? 64u : r->idCap * 2u;
        /* The new address goes to a local first. If realloc fails, the old array is still valid
           and still owned by the run. */
        int64_t *ids = realloc(r->ids, cap * sizeof *ids);
        if (ids == NULL)
            return 0;
        r->ids = ids;
        r->idCap = cap;
    }
    r->ids[r->idNum++] = id;
    return 1;
}

/* One line per frame: frame, object count, then id:type[x,y,w,h] with
 * '*' detected this frame, 'k' key frame, '!' ended. */
static void take_record(CAM_RUN *r, uint32_t frame, const ST_IPC_RESULT *rec)
{
    /* A type 9 channel is expected to deliver records of the SNAP kind. The object count is
       checked before it is used as a loop limit over astObj. A refused record is not counted in
       results, so the totals at the end will not match either. */
    if (rec->tp != QV_IPC_RESULT_TP_SNAP || rec->ObjNum > QV_IPC_RESULT_MAX_OBJ) {
        ++r->bad;
        return;
    }
    ++r->results;
    if (!r->quiet)
        printf("frame %4" PRIu32 ": %2" PRIu32 " obj", frame, rec->ObjNum);
    for (uint32_t i = 0; i < rec->ObjNum; ++i) {
        const ST_IPC_RESULT_OBJ *o = &rec->astObj[i];
        /* The attributes are a union, so the object type decides which rectangle is read. */
        const ST_IVS_RECT *b =
            o->ObjType == QV_IPC_OBJ_VEHICLE ? &o->unAttr.stVeh.stVehRect : &o->unAttr.stPed.stPedRect;
        /* Either flag counts as the end of the object, and one object with both is counted once. */
        const int ended = o->bEnd != 0 || o->bFinish != 0;
        if (!note_identity(r, o->iTrackID))
            ++r->bad;
        r->ended += ended ? 1u : 0u;
        r->keyFrames += o->lprready != 0 ? 1u : 0u;
        if (!r->quiet)
            printf(" %" PRId64 ":%c[%d,%d,%d,%d]%s%s%s", o->iTrackID, type_letter(o->ObjType), b->x, b->y,
                   b->w, b->h, o->bDetRect != 0 ? "*" : "", o->lprready != 0 ? "k" : "", ended ? "!" : "");
    }
    if (!r->quiet)
        putchar('\n');
}

static const char *kind_name(uint32_t objType)
{
    switch (objType) {
    case QV_IPC_OBJ_VEHICLE:
        return "vehicle";
    case QV_IPC_OBJ_PERSON:
        return "person";
    case QV_IPC_OBJ_NONMOTOR:
        return "non-motor";
    default:
        return "?";
    }
}

/* One snapshot object: id:kind, the vehicle's plate text, colour and type
 * codes, the non-motor kind or the person's end flag, its rectangle, and
 * '!' on its final report. */
static void print_snap_obj(const ST_IPC_RESULT_OBJ *o)
{
    const ST_IVS_RECT *b;
    printf(" %" PRId64 ":%s", o->iTrackID, kind_name(o->ObjType));
    if (o->ObjType == QV_IPC_OBJ_VEHICLE) {
        const ST_IPC_RESULT_VEH *v = &o->unAttr.stVeh;
        const char *plate = v->stPlate.aucLicenseStr;
        /* The length is bounded by the field, and the precision in the format keeps printing
           within it, so a plate that fills the field without a terminator is handled too. An empty
           plate prints as a dash. */
        const int len = (int)strnlen(plate, sizeof v->stPlate.aucLicenseStr);
        if (len > 0)
            printf(" \"%.*s\"", len, plate);
        else
            printf(" -");
        printf(" colour %" PRIu32 " type %" PRIu32, v->uiMainColor, v->uiVehType);
        b = &v->stVehRect;
    } else if (o->ObjType == QV_IPC_OBJ_NONMOTOR) {
        printf(" type %" PRIu32, o->unAttr.stNmv.enNmvType);
        b = &o->unAttr.stNmv.stVehRect;
    } else {
        /* Reached by persons and by unknown types, which print with a question mark as their kind. */
        printf(" end %" PRIu32, o->bEnd);
        b = &o->unAttr.stPed.stPedRect;
    }
    printf(" [%d,%d,%d,%d]%s", b->x, b->y, b->w, b->h, o->bFinish != 0 ? "!" : "");
}

/* Types 1 and 0: frame f's tracking record, then its Rec record with the snapshot
 * objects and the frames the library keeps. */
static void take_rec_record(CAM_RUN *r, uint32_t frame, const ST_IPC_RESULT *rec)
{
    /* The bits of the frame act as its state. A tracking record is taken only at 0 and a snapshot
       record only after the tracking one. A repeated or early record, or one of another kind, goes
       to bad. */
    uint8_t *got = &r->answered[frame];
    /* Both counts limit loops over fixed arrays below, and uiBuffFrameNum also the writes into
       held, so they are checked first. */
    if (rec->ObjNum > QV_IPC_RESULT_MAX_OBJ || rec->uiBuffFrameNum > QV_IPC_RESULT_MAX_BUF_FRAME) {
        ++r->bad;
    } else if (rec->tp == QV_IPC_RESULT_TP_TRACK && *got == 0) {
        *got |= CAM_GOT_TRACK;
        ++r->results;
        for (uint32_t i = 0; i < rec->ObjNum; ++i) {
            const ST_IPC_RESULT_OBJ *o = &rec->astObj[i];
            if (!note_identity(r, o->iTrackID))
                ++r->bad;
            /* The conditional takes the whole of the two flags joined by or, so this adds 1 when
               either is set. */
            r->ended += o->bEnd != 0 || o->bFinish != 0 ? 1u : 0u;
            r->keyFrames += o->lprready != 0 ? 1u : 0u;
        }
    } else if (rec->tp == QV_IPC_RESULT_TP_SNAP && *got == CAM_GOT_TRACK) {
        *got |= CAM_GOT_SNAP;
        ++r->snapRecords;
        /* The list is replaced, not added to: only the frames named by the latest record count as
           held, and those it no longer names become free for drawing. */
        r->heldNum = rec->uiBuffFrameNum;
        for (uint32_t i = 0; i < rec->uiBuffFrameNum; ++i)
            r->held[i] = rec->astBuffFrame[i].pucImageData;
        if (!r->quiet)
            printf("frame %4" PRIu32 ": %2" PRIu32 " snap", frame, rec->ObjNum);
        for (uint32_t i = 0; i < rec->ObjNum; ++i) {
            const ST_IPC_RESULT_OBJ *o = &rec->astObj[i];
            /* Only final reports are counted, so an object reported over several frames adds one.
               The type is checked because it indexes snaps, which has three entries. */
            if (o->bFinish != 0 && o->ObjType <= QV_IPC_OBJ_NONMOTOR) {
                ++r->snaps[o->ObjType];
                /* Counts persons whose final report also carries bEnd, so it cannot exceed the
                   number of person snapshots. */
                r->confirmedPersons += o->ObjType == QV_IPC_OBJ_PERSON && o->bEnd != 0 ? 1u : 0u;
            }
            if (!r->quiet)
                print_snap_obj(o);
        }
        if (!r->quiet)
            putchar('\n');
    } else {
        ++r->bad;
    }
}

/* Result callback, on a library thread. */
static int32_t on_result(void *pHandle, void *pstOutArgs, uint32_t enType, void *pstResult)
{
    (void)pHandle;
    CAM_RUN *r = &g_run;
    /* Held for the whole call, which also keeps the printed lines of different callbacks from
       mixing. */
    pthread_mutex_lock(&r->lock);
    /* The pointer is checked as a number before it is read. With tags at 1000 and three frames,
       1000, 1004 and 1008 pass, 1006 fails the remainder test and 1012 is past the end. */
    const uintptr_t at = (uintptr_t)pstOutArgs;
    const uintptr_t first = (uintptr_t)r->tags;
    const uintptr_t end = (uintptr_t)(r->tags + r->frameNum);
    if (at < first || at >= end || (at - first) % sizeof *r->tags != 0 || pstResult == NULL) {
        ++r->bad;
    } else {
        /* The entry holds its own index, so reading it gives the frame number and with it the
           place in answered. */
        const uint32_t frame = *(const uint32_t *)pstOutArgs;
        /* A call for a frame that is already finished is unexpected, whatever its kind. */
        if (r->answered[frame] == r->doneMask) {
            ++r->bad;
        } else if (enType == QV_IPC_RESULT_KIND_NORMAL && two_records(r->chnType)) {
            /* take_rec_record sets the bits itself, one per record, so the frame is not marked as
               finished here. */
            take_rec_record(r, frame, (const ST_IPC_RESULT *)pstResult);
        } else {
            if (enType == QV_IPC_RESULT_KIND_LOST) {
                ++r->lost;
                if (!r->quiet)
                    printf("frame %4" PRIu32 ": lost\n", frame);
            } else if (enType == QV_IPC_RESULT_KIND_NORMAL) {
                take_record(r, frame, (const ST_IPC_RESULT *)pstResult);
            } else {
                ++r->bad;
            }
            /* Also reached for loss reports and unknown kinds, so a waiting feeder goes on instead
               of running into the timeout. An unknown kind has been counted as bad by then. */
            r->answered[frame] = r->doneMask;
        }
    }
    /* Wakes the waiter after each call, useful or not. It tests its own condition again, either a
       range of answered frames or a free slot. */
    pthread_cond_broadcast(&r->cond);
    pthread_mutex_unlock(&r->lock);
    return 0;
}

/* Waits until frames 0 .. upTo - 1 are answered; 0 on the fail-safe timeout. */
static int wait_answered(CAM_RUN *r, uint32_t upTo)
{
    struct timespec until;
    /* A condition variable with default attributes measures its deadline on the real-time clock.
       The deadline is absolute and taken once, so the 120 seconds are for all the frames together
       and not for each one. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += CAM_WAIT_SECONDS;
    int ok = 1;
    pthread_mutex_lock(&r->lock);
    for (uint32_t f = 0; f < upTo && ok; ++f) {
        /* A loop, because the wait may return for another frame's result or for no reason at all. */
        while (r->answered[f] != r->doneMask) {
            /* After a timeout the state is read once more, as the result may have come just as the
               deadline passed. */
            if (pthread_cond_timedwait(&r->cond, &r->lock, &until) == ETIMEDOUT &&
                r->answered[f] != r->doneMask) {
                fprintf(stderr, "no result for frame %" PRIu32 "\n", f);
                ok = 0;
                break;
            }
        }
    }
    pthread_mutex_unlock(&r->lock);
    return ok;
}

static int is_held(const CAM_RUN *r, const uint8_t *img)
{
    /* Reads heldNum and held, so the caller must have the lock. wait_free_slot calls it between
       two waits, while it holds it. */
    for (uint32_t i = 0; i < r->heldNum; ++i) {
        if (r->held[i] == img)
            return 1;
    }
    return 0;
}

/* Type 1: waits for a slot to draw into, one whose frame has both records
 * and is no longer listed by the last Rec record; 0 on the fail-safe timeout.
 * slotFrame[s] is the frame last drawn into slot s, UINT32_MAX for none. */
static int wait_free_slot(CAM_RUN *r, const uint32_t *slotFrame, uint8_t *const *slotImg, uint32_t slots,
                          uint32_t *slot)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += CAM_WAIT_SECONDS;
    int ok = 0;
    pthread_mutex_lock(&r->lock);
    for (;;) {
        /* Takes the lowest slot that is free. Both conditions are read under one hold of the lock,
           so a record cannot arrive between them and change only one. */
        for (uint32_t s = 0; s < slots && !ok; ++s) {
            /* The test for an unused slot comes first, because UINT32_MAX must not be used as an
               index into answered. For a used slot both are needed: a frame with its two records
               may still be among those the library keeps. */
            if (slotFrame[s] == UINT32_MAX ||
                (r->answered[slotFrame[s]] == r->doneMask && !is_held(r, slotImg[s]))) {
                *slot = s;
                ok = 1;
            }
        }
        /* A timeout ends the search without another look at the slots. */
        if (ok || pthread_cond_timedwait(&r->cond, &r->lock, &until) == ETIMEDOUT)
            break;
    }
    pthread_mutex_unlock(&r->lock);
    if (!ok)
        fprintf(stderr, "every slot held\n");
    return ok;
}

/* Scene targets seen over frames 0 .. frames - 1, and those that left before the end. */
static int scene_counts(const QV_SCENE *scene, uint32_t frames, uint32_t targets, uint32_t *seen,
                        uint32_t *left)
{
    /* One mark per target, so that a target visible in many frames is counted once in seen. */
    uint8_t visible[QV_SCENE_MAX_TARGETS] = {0};
    QV_SCENE_TRUTH *truth = malloc(sizeof *truth);
    if (truth == NULL)
        return 0;
    *seen = 0;
    *left = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        /* A failure in any frame gives up the whole count. The truth buffer is released on this
           way out as well. */
        if (QV_SCENE_GetTruth(scene, f, truth) != 0) {
            free(truth);
            return 0;
        }
        /* Both the list length and the target index are limited to the array size before they are
           used. */
        for (uint32_t i = 0; i < truth->uiVisibleNum && i < QV_SCENE_MAX_TARGETS; ++i) {
            const uint32_t t = truth->astObj[i].uiTarget;
            if (t < QV_SCENE_MAX_TARGETS && visible[t] == 0) {
                visible[t] = 1;
                ++*seen;
            }
        }
    }
    free(truth);
    for (uint32_t t = 0; t < targets; ++t) {
        QV_SCENE_TARGET g;
        if (QV_SCENE_GetTarget(scene, t, &g) != 0)
            return 0;
        /* Counts targets that were seen and whose life ended before the frames did. With 300
           frames an exit of 250 counts, while an exit of 300 means the target was still there in
           the last frame. */
        if (visible[t] != 0 && g.uiExit < frames)
            ++*left;
    }
    return 1;
}

/* Scene targets of the recognition layouts by kind (QV_SCENE_KIND_*). */
static int rec_kinds(const QV_SCENE *scene, uint32_t targets, uint32_t kinds[CAM_SCENE_KINDS])
{
    /* The size is written out because an array parameter is a pointer here, and sizeof would give
       the size of that pointer. */
    memset(kinds, 0, CAM_SCENE_KINDS * sizeof kinds[0]);
    for (uint32_t t = 0; t < targets; ++t) {
        QV_SCENE_REC_TARGET g;
        /* A kind outside the table is a failure, since it would count past the end of kinds. */
        if (QV_SCENE_GetRecTarget(scene, t, &g) != 0 || g.uiKind >= CAM_SCENE_KINDS)
            return 0;
        ++kinds[g.uiKind];
    }
    return 1;
}

/* Feeds the scene's frames to a new channel of the run's type, then prints
 * the summary and closes the channel. */
static int run_channel(void *global, QV_SCENE *scene, const char *modelDir, uint32_t frames, uint32_t targets)
{
    CAM_RUN *r = &g_run;
    const int rec = two_records(r->chnType);
    ST_IPC_CREATE_PARAM cp;
    memset(&cp, 0, sizeof cp);
    /* Comes with a trailing slash from main, and the message further down joins the model name to
       it directly. */
    cp.pcModePath = modelDir;
    cp.iWidth = QV_SCENE_SRC_WIDTH;
    cp.iHeight = QV_SCENE_SRC_HEIGHT;
    cp.enChannelType = r->chnType;
    cp.pFun = on_result;
    void *chn = NULL;
    uint32_t ret = IQV_IPC_Create(global, &chn, &cp);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Create: 0x%08x\n", ret);
        return 0;
    }
    if (rec) {
        /* The library blanks comments in place: a writable copy. */
        const char *text = r->chnType == CAM_TYPE_ALL ? kAllControlXml : kRecControlXml;
        /* Large enough for the longer of the two texts, terminator included, so that either can be
           copied. */
        char control[sizeof kAllControlXml > sizeof kRecControlXml ? sizeof kAllControlXml
                                                                   : sizeof kRecControlXml];
        memcpy(control, text, strlen(text) + 1);
        ret = IQV_IPC_Control(chn, control, DL_SET_XML_PARAMS);
        if (ret != 0) {
            fprintf(stderr, "IQV_IPC_Control: 0x%08x\n", ret);
            /* The channel exists already, so this way out has to delete it. The failed creation
               above has nothing to delete. */
            IQV_IPC_Delete(&chn);
            return 0;
        }
        printf("channel type %" PRIu32 ": %d x %d, models in %s, %" PRIu32 " frames, %" PRIu32
               " targets, %s\n",
               r->chnType, cp.iWidth, cp.iHeight, modelDir, frames, targets,
               r->chnType == CAM_TYPE_ALL ? "faces 17 to 399" : "HumanFalseDetectionSwitch 1");
    } else {
        printf("channel type %" PRIu32 ": %d x %d, model %s%s, %" PRIu32 " frames, %" PRIu32 " targets\n",
               r->chnType, cp.iWidth, cp.iHeight, modelDir, CAM_MODEL_NAME, frames, targets);
    }
    fflush(stdout);

    uint32_t slotFrame[CAM_REC_SLOTS];
    uint8_t *slotImg[CAM_REC_SLOTS];
    for (uint32_t s = 0; s < CAM_REC_SLOTS; ++s) {
        /* Marks the slot as not drawn yet, which wait_free_slot takes as free. */
        slotFrame[s] = UINT32_MAX;
        slotImg[s] = NULL;
    }
    /* With one frame in flight, frame f is drawn only when frame f - 1 is finished. With four,
       frame f waits for frame f - 4. */
    const uint32_t inFlight = rec ? 1u : CAM_SLOTS;
    int ok = 1;
    uint32_t fed = 0;
    const uint64_t t0 = now_ns();
    for (uint32_t f = 0; f < frames && ok; ++f) {
        /* Type 9: CAM_SLOTS frames in flight, the slot's previous frame
         * answered before it is drawn again. Type 1: one frame in flight
         * (until both its records came the library may still pick earlier
         * frames to keep), and a slot drawn again only once the Rec records
         * released its frame. */
        if (f >= inFlight && !wait_answered(r, f - inFlight + 1)) {
            ok = 0;
            break;
        }
        /* Stands for type 9 only. For the other types wait_free_slot replaces it, since a held
           frame can keep its slot for longer than a fixed rotation allows. */
        uint32_t slot = f % CAM_SLOTS;
        if (rec && !wait_free_slot(r, slotFrame, slotImg, CAM_REC_SLOTS, &slot)) {
            ok = 0;
            break;
        }
        ST_IPC_FRAME frame;
        ret = QV_SCENE_Draw(scene, f, slot, &frame);
        if (ret != 0) {
            fprintf(stderr, "QV_SCENE_Draw(%" PRIu32 "): 0x%08x\n", f, ret);
            ok = 0;
            break;
        }
        /* Noted before the frame is handed over. The image address is what later records list, so
           it is the link between a held frame and its slot. */
        slotFrame[slot] = f;
        slotImg[slot] = frame.DL_Src.pucImageData;
        /* The address of the tag is the only thing that ties a later callback to this frame, so it
           must be the entry with the index f. */
        ret = IQV_IPC_Process(chn, &frame, &r->tags[f]);
        if (ret != 0) {
            fprintf(stderr, "IQV_IPC_Process(%" PRIu32 "): 0x%08x\n", f, ret);
            ok = 0;
            break;
        }
        /* Counts accepted frames only. A frame that could not be drawn or was refused is not
           waited for and does not enter the totals. */
        ++fed;
    }
    /* Runs after an error in the loop too, so the frames already accepted are given time to finish
       before the channel is deleted. The end time is taken after it and includes the last results. */
    if (!wait_answered(r, fed))
        ok = 0;
    const uint64_t t1 = now_ns();

    ret = IQV_IPC_Delete(&chn);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Delete: 0x%08x\n", ret);
        ok = 0;
    }

    uint32_t seen = 0, left = 0;
    uint32_t kinds[CAM_SCENE_KINDS] = {0};
    /* Works on the frames really fed, so after an early stop the scene figures still match the
       results. The kinds are for the whole scene and are read only for the recognition layouts. */
    if (!scene_counts(scene, fed, targets, &seen, &left) || (rec && !rec_kinds(scene, targets, kinds))) {
        fprintf(stderr, "scene truth unavailable\n");
        ok = 0;
    }
    pthread_mutex_lock(&r->lock);
    /* No frame fed gives 0 instead of a division by zero. For example, 300 frames in 3 seconds
       give 10 ms per frame. */
    const double msPerFrame = fed == 0 ? 0.0 : (double)(t1 - t0) / 1e6 / (double)fed;
    if (rec) {
        /* The two layouts differ in one kind of person, so the label and the counter are chosen
           together. */
        const int all = r->chnType == CAM_TYPE_ALL;
        printf("scene: vehicles %" PRIu32 ", persons %" PRIu32 ", %s %" PRIu32 ", non-motor %" PRIu32
               ", riders %" PRIu32 "\n",
               kinds[QV_SCENE_KIND_VEHICLE], kinds[QV_SCENE_KIND_PERSON],
               all ? "turned faces" : "rejected persons",
               kinds[all ? QV_SCENE_KIND_TURNED : QV_SCENE_KIND_REJECTED], kinds[QV_SCENE_KIND_NONMOTOR],
               kinds[QV_SCENE_KIND_RIDER]);
        printf("snapshots: vehicles %" PRIu32 ", persons %" PRIu32 " (%" PRIu32
               " confirmed), non-motor %" PRIu32 ", records %" PRIu32 "\n",
               r->snaps[QV_IPC_OBJ_VEHICLE], r->snaps[QV_IPC_OBJ_PERSON], r->confirmedPersons,
               r->snaps[QV_IPC_OBJ_NONMOTOR], r->snapRecords);
        /* Each frame fed must have a snapshot record or a loss report. With 300 fed and 2 lost,
           298 records are expected. */
        if (r->snapRecords + r->lost != fed)
            ok = 0;
    }
    printf("summary: frames %" PRIu32 ", results %" PRIu32 ", lost %" PRIu32 ", identities %" PRIu32
           ", ended %" PRIu64 ", key frames %" PRIu64 ", scene targets %" PRIu32 " (%" PRIu32
           " left), %.3f ms/frame\n",
           fed, r->results, r->lost, r->idNum, r->ended, r->keyFrames, seen, left, msPerFrame);
    /* Unexpected calls do not stop the run when they happen, but they make it fail here. */
    if (r->bad != 0) {
        fprintf(stderr, "%" PRIu32 " unexpected result calls\n", r->bad);
        ok = 0;
    }
    /* The same balance for the tracking records, checked for all channel types. */
    if (r->results + r->lost != fed)
        ok = 0;
    pthread_mutex_unlock(&r->lock);
    printf("channel deleted\n");
    return ok;
}

/* Returns 2 for a wrong command line, 1 for a failure and 0 for a complete run. Once the library
   is initialised, errors are gathered in ok instead of returning at once, so that the clean-up at
   the end is carried out. */
int main(int argc, char **argv)
{
    unsigned level = 3;
    int width = 1920, height = 1080;
    unsigned modelType = 0;
    uint32_t frames = 300;
    uint32_t targets = 20;
    uint32_t chnType = CAM_TYPE_ISS;
    int quiet = 0;
    const char *initPath = NULL;
    for (int i = 1; i < argc; ++i) {
        /* An option that takes a value matches only if another argument follows. A lone -l at the
           end falls through to the usage text. */
        if (strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
            level = (unsigned)strtoul(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            /* Used only for the table of detector sizes. The channel itself runs at the size of
               the scene. */
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2) {
                usage(argv[0]);
                return 2;
            }
        } else if (strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
            modelType = (unsigned)strtoul(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
            if (!parse_u32(argv[++i], 0, QV_SCENE_MAX_FRAMES, &frames)) {
                usage(argv[0]);
                return 2;
            }
        } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
            if (!parse_u32(argv[++i], 1, QV_SCENE_MAX_TARGETS, &targets)) {
                usage(argv[0]);
                return 2;
            }
        } else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            /* The range check alone would admit values such as 5, so the three known types are
               tested as well. */
            if (!parse_u32(argv[++i], CAM_TYPE_ALL, CAM_TYPE_ISS, &chnType) ||
                (chnType != CAM_TYPE_ISS && chnType != CAM_TYPE_REC && chnType != CAM_TYPE_ALL)) {
                usage(argv[0]);
                return 2;
            }
        } else if (strcmp(argv[i], "-q") == 0) {
            quiet = 1;
        } else if (argv[i][0] != '-' && initPath == NULL) {
            /* Only the first plain argument is taken as the init file, and a second one leads to
               the usage text. */
            initPath = argv[i];
        } else {
            usage(argv[0]);
            return 2;
        }
    }

    /* Comes before the initialisation, so that messages logged during it already go to stderr. */
    uint32_t ret = IQV_IPC_LogInit(level, log_to_stderr);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_LogInit: 0x%08x\n", ret);
        return 1;
    }

    ST_IPC_VERSION version;
    if (IQV_IPC_GetVersion(&version) == 0)
        printf("edition: %s\nversion: %s\n", version.acEdition, version.acVersion);

    char *text;
    if (initPath != NULL) {
        text = read_file(initPath);
        if (text == NULL) {
            fprintf(stderr, "cannot read %s\n", initPath);
            return 1;
        }
    } else {
        /* The library blanks comments in place: hand it a writable copy. */
        const char *builtIn = chnType == CAM_TYPE_REC   ? kRecInitXml
                              : chnType == CAM_TYPE_ALL ? kAllInitXml
                                                        : kDefaultInitXml;
        const size_t size = strlen(builtIn) + 1;
        text = malloc(size);
        if (text == NULL)
            return 1;
        memcpy(text, builtIn, size);
    }

    void *global = NULL;
    ret = IQV_IPC_Init(&global, text);
    /* Both sources of the text, file and built-in copy, are allocated, so one release serves them,
       and it comes before the result is examined. */
    free(text);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Init: 0x%08x\n", ret);
        return 1;
    }
    printf("initialised\n");

    printf("detector input for a %d x %d source (model type %u):\n", width, height, modelType);
    /* Only a listing: a type that is not available is printed with its code and does not make the
       program fail. */
    for (uint32_t type = 0; type < 20; ++type) {
        int32_t size[2] = {0, 0};
        ret = QV_IPC_GetCapability(width, height, size, type, modelType);
        if (ret == 0)
            printf("  channel type %2u: %4d x %-4d\n", type, size[0], size[1]);
        else
            printf("  channel type %2u: not available (0x%08x)\n", type, ret);
    }
    fflush(stdout);

    int ok = 1;
    QV_SCENE *scene = NULL;
    /* An empty name means that no directory exists, which the removal at the end checks. */
    char dir[1024] = "";
    /* Sixteen bytes longer than dir, which leaves room for the slash. */
    char modelDir[1040] = "";
    int modelWritten = 0;
    /* With -f 0 the program stops after the listing: no scene, model or channel is made, and
       shutdown follows. */
    if (frames > 0) {
        CAM_RUN *r = &g_run;
        /* The callback reads these members, so they are set before run_channel creates the
           channel. */
        r->frameNum = frames;
        r->quiet = quiet;
        r->chnType = chnType;
        r->doneMask = two_records(chnType) ? CAM_GOT_TRACK | CAM_GOT_SNAP : 1u;
        r->tags = malloc(frames * sizeof *r->tags);
        r->answered = calloc(frames, 1);
        QV_SCENE_PARAM sp;
        memset(&sp, 0, sizeof sp);
        sp.uiTargetNum = targets;
        sp.uiFrameNum = frames;
        sp.uiGrid = QV_SCENE_GRID_REAL;
        /* Must match the number of slots run_channel uses for the type, or it would draw into a
           slot the scene does not have. */
        sp.uiSlots = two_records(chnType) ? CAM_REC_SLOTS : CAM_SLOTS;
        sp.uiLayout = chnType == CAM_TYPE_REC   ? QV_SCENE_LAYOUT_REC
                      : chnType == CAM_TYPE_ALL ? QV_SCENE_LAYOUT_ALL
                                                : QV_SCENE_LAYOUT_ISS;
        const char *tmp = getenv("TMPDIR");
        /* An empty TMPDIR counts as unset, otherwise the directory would be made at the root. */
        if (tmp == NULL || tmp[0] == '\0')
            tmp = "/tmp";
        /* Both allocations are checked together. The one that succeeded is freed at the end of
           main. */
        if (r->tags == NULL || r->answered == NULL) {
            fprintf(stderr, "out of memory\n");
            ok = 0;
        } else if ((ret = QV_SCENE_Create(&sp, &scene)) != 0) {
            fprintf(stderr, "QV_SCENE_Create: 0x%08x\n", ret);
            scene = NULL;
            ok = 0;
        } else if ((size_t)snprintf(dir, sizeof dir, "%s/qv_camapp_XXXXXX", tmp) >= sizeof dir - 16 ||
                   mkdtemp(dir) == NULL) {
            fprintf(stderr, "cannot make a directory under %s\n", tmp);
            /* The name may have been written although the directory was not made. Emptying it
               keeps the clean-up from trying to remove it. */
            dir[0] = '\0';
            ok = 0;
        } else {
            snprintf(modelDir, sizeof modelDir, "%s/", dir);
            ret = QV_SCENE_WriteModel(scene, dir,
                                      chnType == CAM_TYPE_ALL ? CAM_ALL_MODEL_NAME : CAM_MODEL_NAME, NULL);
            /* Set before the result is checked, so that files from a write that failed midway are
               removed as well. */
            modelWritten = 1;
            if (ret != 0) {
                fprintf(stderr, "QV_SCENE_WriteModel: 0x%08x\n", ret);
                ok = 0;
            } else if (chnType == CAM_TYPE_REC && (ret = QV_SCENE_WriteRecModels(scene, dir)) != 0) {
                fprintf(stderr, "QV_SCENE_WriteRecModels: 0x%08x\n", ret);
                ok = 0;
            } else if (chnType == CAM_TYPE_ALL && (ret = QV_SCENE_WriteAllModels(scene, dir)) != 0) {
                fprintf(stderr, "QV_SCENE_WriteAllModels: 0x%08x\n", ret);
                ok = 0;
            }
        }
        if (ok) {
            /* Gives each entry its own index, which on_result reads back. It has to be complete
               before the first frame is fed. */
            for (uint32_t f = 0; f < frames; ++f)
                r->tags[f] = f;
            ok = run_channel(global, scene, modelDir, frames, targets);
        }
    }

    /* run_channel has deleted its channel by now. The scene, whose slots hold the images given to
       the library, is destroyed only after this call. */
    ret = IQV_IPC_Destroy(&global);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Destroy: 0x%08x\n", ret);
        ok = 0;
    } else {
        printf("destroyed\n");
    }
    if (scene != NULL && (ret = QV_SCENE_Destroy(scene)) != 0) {
        fprintf(stderr, "QV_SCENE_Destroy: 0x%08x\n", ret);
        ok = 0;
    }
    for (size_t i = 0; modelWritten && i < sizeof kModelFiles / sizeof kModelFiles[0]; ++i) {
        char modelPath[1040];
        snprintf(modelPath, sizeof modelPath, "%s/%s", dir, kModelFiles[i]);
        /* A missing file is no error, because each channel type writes only some of the names in
           the list. */
        if (unlink(modelPath) != 0 && errno != ENOENT) {
            fprintf(stderr, "cannot remove %s\n", modelPath);
            ok = 0;
        }
    }
    /* rmdir removes only an empty directory. If a model writer gains a file that is not in
       kModelFiles, this step fails and so does the program. */
    if (dir[0] != '\0' && rmdir(dir) != 0) {
        fprintf(stderr, "cannot remove %s\n", dir);
        ok = 0;
    }
    /* Released only after the library is shut down, since the callback uses these arrays. With no
       frames they are null, which free accepts. */
    free(g_run.tags);
    free(g_run.answered);
    free(g_run.ids);
    return ok ? 0 : 1;
}
