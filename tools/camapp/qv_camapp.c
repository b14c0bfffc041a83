/* Sample camera application: logs, version, init from an init XML text,
 * detector sizes per channel type, then one ISS tracking channel (type 9)
 * fed with the frames of a synthetic scene, and shutdown.
 *
 *   qv_camapp [-l level] [-s WIDTHxHEIGHT] [-m model_type] [-f frames] [-t targets] [-q] [init.xml]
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

#define CAM_CHANNEL_TYPE 9u
#define CAM_SLOTS 4u         /* frames in flight, each in its own scene slot */
#define CAM_WAIT_SECONDS 120 /* fail-safe for a result that never comes */
#define CAM_MODEL_NAME "exkn.wk"

/* What the result callback collects; guarded by lock. */
typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    uint32_t frameNum;
    uint32_t *tags;     /* tags[f] == f: frame f's output pointer */
    uint8_t *answered;  /* set once frame f's result or loss report came */
    uint32_t results;   /* tracking records */
    uint32_t lost;      /* loss reports */
    uint32_t bad;       /* unexpected calls */
    uint64_t ended;     /* objects with their end flag */
    uint64_t keyFrames; /* objects with lprready */
    int64_t *ids;       /* identities seen */
    uint32_t idNum;
    uint32_t idCap;
    int quiet;
} CAM_RUN;

static CAM_RUN g_run = {.lock = PTHREAD_MUTEX_INITIALIZER, .cond = PTHREAD_COND_INITIALIZER};

static int32_t log_to_stderr(uint32_t level, const char *format, va_list args)
{
    (void)level;
    vfprintf(stderr, format, args);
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
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        if (size >= 0 && size < 16 * 1024 * 1024 && fseek(f, 0, SEEK_SET) == 0) {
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
    fprintf(
        stderr,
        "usage: %s [-l level 0-4] [-s WIDTHxHEIGHT] [-m model_type] [-f frames 0-%u] [-t targets 1-%u] [-q] "
        "[init.xml]\n",
        prog, (unsigned)QV_SCENE_MAX_FRAMES, (unsigned)QV_SCENE_MAX_TARGETS);
}

static int parse_u32(const char *text, uint32_t lo, uint32_t hi, uint32_t *out)
{
    char *end = NULL;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < lo || v > hi)
        return 0;
    *out = (uint32_t)v;
    return 1;
}

static uint64_t now_ns(void)
{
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
    for (uint32_t i = 0; i < r->idNum; ++i) {
        if (r->ids[i] == id)
            return 1;
    }
    if (r->idNum == r->idCap) {
        uint32_t cap = r->idCap == 0 ? 64u : r->idCap * 2u;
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
    if (rec->tp != QV_IPC_RESULT_TP_SNAP || rec->ObjNum > QV_IPC_RESULT_MAX_OBJ) {
        ++r->bad;
        return;
    }
    ++r->results;
    if (!r->quiet)
        printf("frame %4" PRIu32 ": %2" PRIu32 " obj", frame, rec->ObjNum);
    for (uint32_t i = 0; i < rec->ObjNum; ++i) {
        const ST_IPC_RESULT_OBJ *o = &rec->astObj[i];
        const ST_IVS_RECT *b =
            o->ObjType == QV_IPC_OBJ_VEHICLE ? &o->unAttr.stVeh.stVehRect : &o->unAttr.stPed.stPedRect;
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

/* Result callback, on a library thread. */
static int32_t on_result(void *pHandle, void *pstOutArgs, uint32_t enType, void *pstResult)
{
    (void)pHandle;
    CAM_RUN *r = &g_run;
    pthread_mutex_lock(&r->lock);
    const uintptr_t at = (uintptr_t)pstOutArgs;
    const uintptr_t first = (uintptr_t)r->tags;
    const uintptr_t end = (uintptr_t)(r->tags + r->frameNum);
    if (at < first || at >= end || (at - first) % sizeof *r->tags != 0 || pstResult == NULL) {
        ++r->bad;
    } else {
        const uint32_t frame = *(const uint32_t *)pstOutArgs;
        if (r->answered[frame] != 0) {
            ++r->bad;
        } else if (enType == QV_IPC_RESULT_KIND_LOST) {
            ++r->lost;
            if (!r->quiet)
                printf("frame %4" PRIu32 ": lost\n", frame);
        } else if (enType == QV_IPC_RESULT_KIND_NORMAL) {
            take_record(r, frame, (const ST_IPC_RESULT *)pstResult);
        } else {
            ++r->bad;
        }
        r->answered[frame] = 1;
    }
    pthread_cond_broadcast(&r->cond);
    pthread_mutex_unlock(&r->lock);
    return 0;
}

/* Waits until frames 0 .. upTo - 1 are answered; 0 on the fail-safe timeout. */
static int wait_answered(CAM_RUN *r, uint32_t upTo)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += CAM_WAIT_SECONDS;
    int ok = 1;
    pthread_mutex_lock(&r->lock);
    for (uint32_t f = 0; f < upTo && ok; ++f) {
        while (r->answered[f] == 0) {
            if (pthread_cond_timedwait(&r->cond, &r->lock, &until) == ETIMEDOUT && r->answered[f] == 0) {
                fprintf(stderr, "no result for frame %" PRIu32 "\n", f);
                ok = 0;
                break;
            }
        }
    }
    pthread_mutex_unlock(&r->lock);
    return ok;
}

/* Scene targets seen over frames 0 .. frames - 1, and those that left before the end. */
static int scene_counts(const QV_SCENE *scene, uint32_t frames, uint32_t targets, uint32_t *seen,
                        uint32_t *left)
{
    uint8_t visible[QV_SCENE_MAX_TARGETS] = {0};
    QV_SCENE_TRUTH *truth = malloc(sizeof *truth);
    if (truth == NULL)
        return 0;
    *seen = 0;
    *left = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        if (QV_SCENE_GetTruth(scene, f, truth) != 0) {
            free(truth);
            return 0;
        }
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
        if (visible[t] != 0 && g.uiExit < frames)
            ++*left;
    }
    return 1;
}

/* Feeds the scene's frames to a new type 9 channel, then prints the summary
 * and closes the channel. */
static int run_channel(void *global, QV_SCENE *scene, const char *modelDir, uint32_t frames, uint32_t targets)
{
    CAM_RUN *r = &g_run;
    ST_IPC_CREATE_PARAM cp;
    memset(&cp, 0, sizeof cp);
    cp.pcModePath = modelDir;
    cp.iWidth = QV_SCENE_SRC_WIDTH;
    cp.iHeight = QV_SCENE_SRC_HEIGHT;
    cp.enChannelType = CAM_CHANNEL_TYPE;
    cp.pFun = on_result;
    void *chn = NULL;
    uint32_t ret = IQV_IPC_Create(global, &chn, &cp);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Create: 0x%08x\n", ret);
        return 0;
    }
    printf("channel type %u: %d x %d, model %s%s, %" PRIu32 " frames, %" PRIu32 " targets\n",
           CAM_CHANNEL_TYPE, cp.iWidth, cp.iHeight, modelDir, CAM_MODEL_NAME, frames, targets);
    fflush(stdout);

    int ok = 1;
    uint32_t fed = 0;
    const uint64_t t0 = now_ns();
    for (uint32_t f = 0; f < frames && ok; ++f) {
        /* The slot's previous frame must be answered before it is drawn again. */
        if (f >= CAM_SLOTS && !wait_answered(r, f - CAM_SLOTS + 1)) {
            ok = 0;
            break;
        }
        ST_IPC_FRAME frame;
        ret = QV_SCENE_Draw(scene, f, f % CAM_SLOTS, &frame);
        if (ret != 0) {
            fprintf(stderr, "QV_SCENE_Draw(%" PRIu32 "): 0x%08x\n", f, ret);
            ok = 0;
            break;
        }
        ret = IQV_IPC_Process(chn, &frame, &r->tags[f]);
        if (ret != 0) {
            fprintf(stderr, "IQV_IPC_Process(%" PRIu32 "): 0x%08x\n", f, ret);
            ok = 0;
            break;
        }
        ++fed;
    }
    if (!wait_answered(r, fed))
        ok = 0;
    const uint64_t t1 = now_ns();

    ret = IQV_IPC_Delete(&chn);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Delete: 0x%08x\n", ret);
        ok = 0;
    }

    uint32_t seen = 0, left = 0;
    if (!scene_counts(scene, fed, targets, &seen, &left)) {
        fprintf(stderr, "scene truth unavailable\n");
        ok = 0;
    }
    pthread_mutex_lock(&r->lock);
    const double msPerFrame = fed == 0 ? 0.0 : (double)(t1 - t0) / 1e6 / (double)fed;
    printf("summary: frames %" PRIu32 ", results %" PRIu32 ", lost %" PRIu32 ", identities %" PRIu32
           ", ended %" PRIu64 ", key frames %" PRIu64 ", scene targets %" PRIu32 " (%" PRIu32
           " left), %.3f ms/frame\n",
           fed, r->results, r->lost, r->idNum, r->ended, r->keyFrames, seen, left, msPerFrame);
    if (r->bad != 0) {
        fprintf(stderr, "%" PRIu32 " unexpected result calls\n", r->bad);
        ok = 0;
    }
    if (r->results + r->lost != fed)
        ok = 0;
    pthread_mutex_unlock(&r->lock);
    printf("channel deleted\n");
    return ok;
}

int main(int argc, char **argv)
{
    unsigned level = 3;
    int width = 1920, height = 1080;
    unsigned modelType = 0;
    uint32_t frames = 300;
    uint32_t targets = 20;
    int quiet = 0;
    const char *initPath = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
            level = (unsigned)strtoul(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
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
        } else if (strcmp(argv[i], "-q") == 0) {
            quiet = 1;
        } else if (argv[i][0] != '-' && initPath == NULL) {
            initPath = argv[i];
        } else {
            usage(argv[0]);
            return 2;
        }
    }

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
        text = malloc(sizeof kDefaultInitXml);
        if (text == NULL)
            return 1;
        memcpy(text, kDefaultInitXml, sizeof kDefaultInitXml);
    }

    void *global = NULL;
    ret = IQV_IPC_Init(&global, text);
    free(text);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Init: 0x%08x\n", ret);
        return 1;
    }
    printf("initialised\n");

    printf("detector input for a %d x %d source (model type %u):\n", width, height, modelType);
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
    char dir[1024] = "";
    char modelDir[1040] = "";
    char modelPath[1040] = "";
    int modelWritten = 0;
    if (frames > 0) {
        CAM_RUN *r = &g_run;
        r->frameNum = frames;
        r->quiet = quiet;
        r->tags = malloc(frames * sizeof *r->tags);
        r->answered = calloc(frames, 1);
        QV_SCENE_PARAM sp;
        memset(&sp, 0, sizeof sp);
        sp.uiTargetNum = targets;
        sp.uiFrameNum = frames;
        sp.uiGrid = QV_SCENE_GRID_REAL;
        sp.uiSlots = CAM_SLOTS;
        const char *tmp = getenv("TMPDIR");
        if (tmp == NULL || tmp[0] == '\0')
            tmp = "/tmp";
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
            dir[0] = '\0';
            ok = 0;
        } else {
            snprintf(modelDir, sizeof modelDir, "%s/", dir);
            snprintf(modelPath, sizeof modelPath, "%s/%s", dir, CAM_MODEL_NAME);
            ret = QV_SCENE_WriteModel(scene, dir, CAM_MODEL_NAME, NULL);
            modelWritten = 1;
            if (ret != 0) {
                fprintf(stderr, "QV_SCENE_WriteModel: 0x%08x\n", ret);
                ok = 0;
            }
        }
        if (ok) {
            for (uint32_t f = 0; f < frames; ++f)
                r->tags[f] = f;
            ok = run_channel(global, scene, modelDir, frames, targets);
        }
    }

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
    if (modelWritten && unlink(modelPath) != 0 && errno != ENOENT) {
        fprintf(stderr, "cannot remove %s\n", modelPath);
        ok = 0;
    }
    if (dir[0] != '\0' && rmdir(dir) != 0) {
        fprintf(stderr, "cannot remove %s\n", dir);
        ok = 0;
    }
    free(g_run.tags);
    free(g_run.answered);
    free(g_run.ids);
    return ok ? 0 : 1;
}
