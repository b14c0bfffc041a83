/*
 * Turns the init configuration, given as XML text in memory or as a file, into an
 * ST_INIT_XML_PARAM. qv_iss_init_xml_read narrows the text to the init_config element, then looks
 * up the integers and one block per channel inside it, and gives up at the first required key it
 * cannot read. The range check is a separate step that a caller of the reader runs itself
 * afterwards. qv_iss_init_xml_parse joins both for a file: it loads the whole file into a
 * temporary buffer, reads, checks, frees the buffer and returns one code for either failure.
 */
#include "qv_ipc_init_xml.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_iss_simple_xml.h"

namespace {

// Largest file whose size and terminating zero still fit the buffer size.
constexpr long kMaxFileSize = INT32_MAX - 1;

// The search covers only the stretch between the parent's found start and end, so a key of the
// same name outside the parent is not taken. node receives the place found and is scratch here;
// passing the parent itself would lose the bounds that later lookups need.
bool get_int(ST_SXML_NODE *node, const ST_SXML_NODE *parent, const char *key, int32_t *out)
{
    return qv_iss_smxl_getatrr(node, parent->pcFoundStart, parent->pcFoundEnd, key, QV_SXML_S32, out) != 0;
}

} // namespace

// After an error param may hold the values read before the failing key, so a caller has to look at
// the result before it uses a field.
uint32_t qv_iss_init_xml_read(char *text, ST_INIT_XML_PARAM *param)
{
    if (text == nullptr || param == nullptr) {
        QV_LOGE("read xml error stream %p, Args %p", static_cast<void *>(text), static_cast<void *>(param));
        return QV_ERR_NULL_PTR;
    }
    // Clearing comes before the first lookup, so the channel entries beyond channel_nums read as
    // zero.
    int ret = memset_s(param, sizeof *param, 0, sizeof *param);
    if (ret != 0)
        QV_LOGE("memset_s failed %d", ret);

    size_t len = strlen(text);
    if (len == 0) {
        QV_LOGE("xml stream size[%d] error", 0);
        return QV_ERR_XML_READ;
    }

    ST_SXML_NODE root;
    // From here on the lookups work within root's bounds rather than on the whole text, which
    // keeps anything outside init_config from being matched.
    if (qv_iss_smxl_getatrr(&root, text, text + len, "init_config", QV_SXML_ELEM, nullptr) == 0) {
        QV_LOGE("parser %s error", "init_config");
        return QV_ERR_PARAM_INVALID;
    }
    QV_LOGI("------------------------------INIT XML INFO------------------------");
    // This has to happen before the first key lookup, otherwise a key inside a comment could be
    // taken for a real setting.
    if (qv_iss_sxml_erase_comment(&root) == 0) {
        QV_LOGE("parser %s error", "clearcomment");
        return QV_ERR_PARAM_INVALID;
    }

    ST_SXML_NODE node;
    if (!get_int(&node, &root, "device_type", &param->device_type)) {
        QV_LOGE("parser %s error", "device_type");
        return QV_ERR_PARAM_INVALID;
    }
    QV_LOGI("device type :  %d", param->device_type);
    if (!get_int(&node, &root, "device_sub_type", &param->device_sub_type)) {
        QV_LOGE("parser %s error", "device_sub_type");
        return QV_ERR_PARAM_INVALID;
    }
    QV_LOGI("device_sub_type :  %d", param->device_sub_type);
    if (!get_int(&node, &root, "run_mode", &param->run_mode)) {
        QV_LOGE("parser %s error", "run_mode");
        return QV_ERR_PARAM_INVALID;
    }
    QV_LOGI("run_mode :  %d", param->run_mode);
    if (!get_int(&node, &root, "channel_nums", &param->channel_nums)) {
        QV_LOGE("parser %s error", "channel_nums");
        return QV_ERR_PARAM_INVALID;
    }
    QV_LOGI("channel_nums :  %d", param->channel_nums);
    // The record holds 8 entries; a larger (or negative) count is refused.
    uint32_t channels = static_cast<uint32_t>(param->channel_nums);
    // A count of -1 becomes 4294967295 in the unsigned copy, so one comparison covers both ends. A
    // count of 0 passes, and then no channel block is needed.
    if (channels > QV_INIT_XML_MAX_CHANNELS) {
        QV_LOGE("parser %s error", "channel_nums");
        return QV_ERR_PARAM_INVALID;
    }

    (void)get_int(&node, &root, "detective_model", &param->detective_model);
    // The lookup above drops its result, so a configuration without detective_model is still
    // accepted.
    QV_LOGI("Det_model_type :  %d", param->detective_model);

    // Block names count from 0 without gaps: channel_nums 2 needs channel_0_info and
    // channel_1_info, and block i fills channel_info[i].
    for (uint32_t i = 0; i < channels; ++i) {
        char name[QV_SXML_NAME_LEN] = {0};
        ret = sprintf_s(name, sizeof name, "channel_%d_info", static_cast<int>(i));
        if (ret < 0)
            QV_LOGE("sprintf_s fail %d", ret);
        ST_SXML_NODE chn;
        if (qv_iss_smxl_getatrr(&chn, root.pcFoundStart, root.pcFoundEnd, name, QV_SXML_ELEM, nullptr) == 0) {
            QV_LOGE("parser %s error", name);
            return QV_ERR_PARAM_INVALID;
        }
        if (qv_iss_smxl_getatrr(&node, root.pcFoundStart, root.pcFoundEnd, "resolution", QV_SXML_ELEM_EMPTY,
                                nullptr) == 0) {
            QV_LOGE("parser %s error", "resolution");
            return QV_ERR_PARAM_INVALID;
        }
        ST_INIT_XML_CHANNEL *entry = &param->channel_info[i];
        // The size is asked for as attributes, while channel_type and is_traditional below go
        // through get_int. All four searches stay within chn, so one channel cannot pick up the
        // values of another.
        if (qv_iss_smxl_getatrr(&node, chn.pcFoundStart, chn.pcFoundEnd, "width", QV_SXML_ATTR_S32,
                                &entry->width) == 0) {
            QV_LOGE("parser %s error", "width");
            return QV_ERR_PARAM_INVALID;
        }
        if (qv_iss_smxl_getatrr(&node, chn.pcFoundStart, chn.pcFoundEnd, "height", QV_SXML_ATTR_S32,
                                &entry->height) == 0) {
            QV_LOGE("parser %s error", "height");
            return QV_ERR_PARAM_INVALID;
        }
        if (!get_int(&node, &chn, "channel_type", &entry->channel_type)) {
            QV_LOGE("parser %s error", "channel_type");
            return QV_ERR_PARAM_INVALID;
        }
        if (!get_int(&node, &chn, "is_traditional", &entry->is_traditional)) {
            QV_LOGE("parser %s error", "is_traditional");
            return QV_ERR_PARAM_INVALID;
        }
        QV_LOGI("%s: width:  %d       heigt:   %d", name, entry->width, entry->height);
        QV_LOGI("%s channel_type :  %d", name, entry->channel_type);
        QV_LOGI("%s is_traditional :  %d", name, entry->is_traditional);
    }

    QV_LOGI("------------------------------INIT XML INFO END------------------------");
    return 0;
}

// Looks at device_type and run_mode alone; the channel count was already limited by the reader,
// and the other fields pass unchecked.
uint32_t qv_iss_xml_parameter_validation(const ST_INIT_XML_PARAM *param)
{
    if (param == nullptr) {
        QV_LOGE("pstinitXmlAlgParam is NULL");
        return QV_ERR_NULL_PTR;
    }
    // The unsigned cast refuses negative values too: 0, 1 and 2 pass, while -1 turns into
    // 4294967295 and fails.
    if (static_cast<uint32_t>(param->device_type) > 2u) {
        QV_LOGE("pstinitXmlAlgParam failed, device_type:%d", param->device_type);
        return QV_ERR_PARAM_INVALID;
    }
    if (static_cast<uint32_t>(param->run_mode) > 4u) {
        QV_LOGE("pstinitXmlAlgParam failed, run_mode:%d", param->run_mode);
        return QV_ERR_PARAM_INVALID;
    }
    return 0;
}

extern "C" QV_API QV_RET qv_iss_init_xml_parse(const char *path, ST_INIT_XML_PARAM *param)
{
    if (path == nullptr || param == nullptr) {
        QV_LOGE("read xml error %p, Args %p", static_cast<const void *>(path), static_cast<void *>(param));
        return QV_ERR_NULL_PTR;
    }
    FILE *fp = QV_IVS_FOpen(path, "rb");
    if (fp == nullptr) {
        QV_LOGE("open xml config file error");
        return QV_ERR_XML_READ;
    }

    // A directory or other stream without a usable size is refused here.
    long size = fseek(fp, 0, SEEK_END) == 0 ? ftell(fp) : -1;
    // An empty file gives 0 and a failed seek or ftell gives -1, so the lower limit catches both.
    if (size < 1 || size > kMaxFileSize) {
        QV_LOGE("get file size error, FileSize(%d).", static_cast<int>(size > INT32_MAX ? INT32_MAX : size));
        fclose(fp);
        return QV_ERR_XML_READ;
    }

    // A file of 100 bytes gets 101, which leaves buf[100] for the terminator.
    uint32_t bufSize = static_cast<uint32_t>(size) + 1u;
    char *buf = static_cast<char *>(qv_ivs_mem_alloc_default(bufSize, __func__, __LINE__));
    if (buf == nullptr) {
        QV_LOGE("QV_IVS_ALLOC_DEFAULT file buffer failed, FileSize(%d).", static_cast<int>(size));
        fclose(fp);
        return QV_ERR_ALLOC;
    }
    int ret = memset_s(buf, bufSize, 0, bufSize);
    if (ret != 0)
        QV_LOGE("memset_s failed %d", ret);

    // Measuring the size left the position at the end of the file, so it has to go back before the
    // read. A short read counts as a failure.
    if (fseek(fp, 0, SEEK_SET) != 0 || fread(buf, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
        QV_LOGE("read file failed, size(%d).", static_cast<int>(size));
        qv_ivs_mem_free_default(buf, __func__, __LINE__);
        fclose(fp);
        return QV_ERR_XML_READ;
    }
    // The reader takes the length with strlen, so the text needs this zero; a zero byte within the
    // file would end the text early.
    buf[size] = '\0';

    // The check runs even after a failed read, and both results end in the same code, so a caller
    // cannot tell a missing key from a value out of range.
    uint32_t readRet = qv_iss_init_xml_read(buf, param);
    uint32_t checkRet = qv_iss_xml_parameter_validation(param);
    // Only integers were copied out of the text, so param does not point into the buffer and it
    // can go now.
    qv_ivs_mem_free_default(buf, __func__, __LINE__);
    fclose(fp);
    return (readRet != 0 || checkRet != 0) ? QV_ERR_PARAM_INVALID : 0;
}
