/* Sample camera application: logs, version, init from an init XML text,
 * detector sizes per channel type, and shutdown.
 *
 *   qv_camapp [-l level] [-s WIDTHxHEIGHT] [-m model_type] [init.xml]
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iqv_ipc.h"

static const char kDefaultInitXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<init_config>\n"
    "  <device_type>0</device_type>\n"
    "  <device_sub_type>0</device_sub_type>\n"
    "  <run_mode>1</run_mode>\n"
    "  <channel_nums>1</channel_nums>\n"
    "  <detective_model>0</detective_model>\n"
    "  <!-- one 1080p snapshot channel -->\n"
    "  <channel_0_info>\n"
    "    <resolution width=\"1920\" height=\"1080\"/>\n"
    "    <channel_type>1</channel_type>\n"
    "    <is_traditional>1</is_traditional>\n"
    "  </channel_0_info>\n"
    "</init_config>\n";

static int32_t log_to_stderr(uint32_t level, const char *format, va_list args)
{
    (void)level;
    vfprintf(stderr, format, args);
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
    fprintf(stderr, "usage: %s [-l level 0-4] [-s WIDTHxHEIGHT] [-m model_type] [init.xml]\n", prog);
}

int main(int argc, char **argv)
{
    unsigned level = 3;
    int width = 1920, height = 1080;
    unsigned modelType = 0;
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

    ret = IQV_IPC_Destroy(&global);
    if (ret != 0) {
        fprintf(stderr, "IQV_IPC_Destroy: 0x%08x\n", ret);
        return 1;
    }
    printf("destroyed\n");
    return 0;
}
