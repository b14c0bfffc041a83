// Both deliverables loaded into one process with local binding: each serves
// the model service on its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "mdl_test_util.h"
#include "qv_mdl.h"

namespace {

struct Api {
    void *lib = nullptr;
    decltype(&QV_MDL_Init) init = nullptr;
    decltype(&QV_MDL_CreateChn) create = nullptr;
    decltype(&QV_MDL_TaskSync) sync = nullptr;
    decltype(&QV_MDL_DeleteChn) del = nullptr;
    decltype(&QV_MDL_Destory) destroy = nullptr;

    explicit Api(const char *path)
    {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << path << ": " << dlerror();
        if (lib == nullptr)
            return;
        init = reinterpret_cast<decltype(init)>(dlsym(lib, "QV_MDL_Init"));
        create = reinterpret_cast<decltype(create)>(dlsym(lib, "QV_MDL_CreateChn"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(lib, "QV_MDL_TaskSync"));
        del = reinterpret_cast<decltype(del)>(dlsym(lib, "QV_MDL_DeleteChn"));
        destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "QV_MDL_Destory"));
    }
    ~Api()
    {
        if (lib != nullptr)
            dlclose(lib);
    }
    bool ok() const { return init && create && sync && del && destroy; }
};

// Runs one synchronous task through the library's own service; the luma mean.
int32_t RunModel(const Api &api, const char *model, const mdltest::Yuv &img)
{
    QV_MDL_HANDLE svc = nullptr;
    ST_MDL_INIT_PARAM init = {1, {1, 1, 0, 0}, 72, 0};
    EXPECT_EQ(api.init(&svc, &init), 0u);
    QV_MDL_CHN_HANDLE chn = nullptr;
    ST_MDL_CHN_PARAM param = {model, 1, 0, 0, 0, 50, 0, 0};
    EXPECT_EQ(api.create(&chn, svc, &param), 0u);
    ST_MDL_INPUT in;
    memset(&in, 0, sizeof in);
    in.uiImgNum = 1;
    in.astImage[0] = img.image();
    ST_MDL_RESULT out;
    memset(&out, 0, sizeof out);
    ST_MDL_TASK task = {nullptr, nullptr, &in, sizeof in, 0, nullptr};
    EXPECT_EQ(api.sync(chn, &task, &out, 10000), 0u);
    const int32_t mean = out.uiOutNum == 1 ? mdltest::s32_at(mdltest::ptr(out.astOut[0].u64VirAddr), 0) : -1;
    EXPECT_EQ(api.del(chn), 0u);
    EXPECT_EQ(api.destroy(svc), 0u);
    return mean;
}

TEST(Deliverables, EachRunsAModel)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeYuv420, 32, 16, 3, "image").Dst(hwk::kTypeS32, 3, 1, 1, "mean",
                                                             hwk::Gen::Kernel(hwk::kKernelSrcMean));
    mdltest::ModelFile f(b, "dlopen");
    mdltest::Yuv img(32, 16, 32, false, 77);

    Api ivsalg(QV_IVSALG_PATH);
    Api mdlsvc(QV_MDLSVC_PATH);
    ASSERT_TRUE(ivsalg.ok());
    ASSERT_TRUE(mdlsvc.ok());
    EXPECT_NE(reinterpret_cast<void *>(ivsalg.init), reinterpret_cast<void *>(mdlsvc.init))
        << "two copies of the service";
    EXPECT_EQ(RunModel(ivsalg, f.path(), img), img.mean(0));
    EXPECT_EQ(RunModel(mdlsvc, f.path(), img), img.mean(0));
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 2u);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
}

} // namespace
