#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "iqv_ipc.h"
#include "log_capture.h"
#include "qv_all_alg.h"
#include "qv_beh_alg.h"
#include "qv_hba_alg.h"
#include "qv_hs_alg.h"
#include "qv_ipc_ability.h"
#include "qv_ips_alg.h"
#include "qv_iqa_alg.h"
#include "qv_iss_alg.h"
#include "qv_its_alg.h"
#include "qv_its_video_alg.h"
#include "qv_mpr_alg.h"
#include "qv_thermal_alg.h"

using qvtest::LogCapture;

namespace
{

std::string reg_line(uint32_t chType, QV_IPC_GET_ABILITY_FXN fxn, const char *name)
{
    char buf[256];
    snprintf(buf, sizeof buf, "REGISTER:chType:%d fxn:%p name:%s", static_cast<int32_t>(chType),
             reinterpret_cast<void *>(fxn), name);
    return buf;
}

uint32_t fake_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *)
{
    a->iDetWidth = 11;
    a->iDetHeight = 22;
    return 0;
}

// Restores the library's own table after each test.
class Register : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        for (QV_IPC_GET_ABILITY_FXN &f : g_abilityTable)
            f = nullptr;
        QV_IPC_RegisterAbilities();
    }
};

TEST_F(Register, LoadOrderAndNames)
{
    struct {
        uint32_t chType;
        QV_IPC_GET_ABILITY_FXN fxn;
        const char *name;
    } expect[] = {
        {18, QV_HBA_GetAbility, "qv_ipc/src/qv_hba_alg"},
        {1, QV_ISS_GetAbility, "qv_ipc/src/qv_iss_alg"},
        {9, QV_ISS_GetAbility, "qv_ipc/src/qv_iss_alg"},
        {19, QV_THERMAL_GetAbility, "qv_ipc/src/qv_thermal_alg"},
        {17, QV_HS_GetAbility, "qv_ipc/src/qv_hs_alg"},
        {0, QV_ALL_GetAbility, "qv_ipc/src/qv_all_alg"},
        {11, QV_BEH_GetAbility, "qv_ipc/src/qv_beh_alg"},
        {13, QV_IQA_GetAbility, "qv_ipc/src/qv_iqa_alg"},
        {7, QV_ITS_GetAbility, "qv_ipc/src/qv_its_alg"},
        {15, QV_ITS_GetAbility, "qv_ipc/src/qv_its_alg"},
        {12, QV_MPR_GetAbility, "qv_ipc/src/qv_mpr_alg"},
        {6, QV_ITS_VideoGetAbility, "qv_ipc/src/qv_its_video_alg"},
        {8, QV_ITS_VideoGetAbility, "qv_ipc/src/qv_its_video_alg"},
        {14, QV_ITS_VideoGetAbility, "qv_ipc/src/qv_its_video_alg"},
        {2, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
        {3, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
        {4, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
        {10, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
        {16, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
    };
    LogCapture cap(1);
    QV_IPC_RegisterAbilities();
    std::vector<std::string> lines = LogCapture::all();
    ASSERT_EQ(lines.size(), sizeof expect / sizeof expect[0]);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string want = reg_line(expect[i].chType, expect[i].fxn, expect[i].name);
        ASSERT_GE(lines[i].size(), want.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - want.size()), want) << "registration " << i;
        EXPECT_NE(lines[i].find("\tERR "), std::string::npos);
    }
    EXPECT_EQ(g_abilityTable[5], nullptr);
}

TEST_F(Register, IgnoresOutOfRangeAndNull)
{
    LogCapture cap(1);
    QV_IPC_GET_ABILITY_FXN before[IQV_IPC_CHANNEL_TYPE_NUM];
    for (uint32_t t = 0; t < IQV_IPC_CHANNEL_TYPE_NUM; ++t)
        before[t] = g_abilityTable[t];

    QV_IPC_RegisterAbility(20, fake_ability, "fake");
    QV_IPC_RegisterAbility(0xFFFFFFFFu, fake_ability, "fake");
    QV_IPC_RegisterAbility(5, nullptr, "fake");
    QV_IPC_RegisterAbility(0, nullptr, "fake");
    for (uint32_t t = 0; t < IQV_IPC_CHANNEL_TYPE_NUM; ++t)
        EXPECT_EQ(g_abilityTable[t], before[t]) << "chType " << t;
    // a name is logged whether or not the entry was stored
    EXPECT_EQ(LogCapture::count("name:fake"), 4u);
    int32_t out[2] = {-7, -7};
    EXPECT_EQ(QV_IPC_GetCapability(1920, 1080, out, 20, 0), 0x08000010u);
    EXPECT_EQ(QV_IPC_GetCapability(1920, 1080, out, 5, 0), 0x08000010u);
}

TEST_F(Register, ReplacesWithoutNameOrLog)
{
    LogCapture cap(1);
    QV_IPC_RegisterAbility(5, fake_ability, nullptr);
    QV_IPC_RegisterAbility(0, fake_ability, nullptr);
    EXPECT_TRUE(LogCapture::all().empty());
    for (uint32_t chType : {0u, 5u}) {
        int32_t out[2] = {};
        EXPECT_EQ(QV_IPC_GetCapability(1920, 1080, out, chType, 0), 0u);
        EXPECT_EQ(out[0], 11);
        EXPECT_EQ(out[1], 22);
    }
}

} // namespace
