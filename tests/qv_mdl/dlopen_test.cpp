// Both deliverables loaded into one process with local binding: each serves
// the model service on its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "mdl_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "qv_mdl.h"
#include "qv_mdl_adapter.h"

namespace {

// Holds one library and the five calls looked up in it. The pointer types come from the header's
// declarations, so a changed signature shows up when the calls below are compiled.
struct Api {
    void *lib = nullptr;
    decltype(&QV_MDL_Init) init = nullptr;
    decltype(&QV_MDL_CreateChn) create = nullptr;
    decltype(&QV_MDL_TaskSync) sync = nullptr;
    decltype(&QV_MDL_DeleteChn) del = nullptr;
    decltype(&QV_MDL_Destory) destroy = nullptr;

    explicit Api(const char *path)
    {
        // RTLD_LOCAL keeps the first library's symbols from serving the second, which exports the
        // same names. RTLD_NOW makes an unresolved symbol fail here and not at a later call.
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        // A constructor cannot use the ASSERT macros, which return from the function. The failure
        // is only recorded, and the null pointers make ok() false.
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
    // Must hold before any of the pointers is called, since dlsym leaves null for a name it does
    // not find.
    bool ok() const { return init && create && sync && del && destroy; }
};

// Runs one synchronous task through the library's own service; the luma mean.
int32_t RunModel(const Api &api, const char *model, const mdltest::Yuv &img)
{
    QV_MDL_HANDLE svc = nullptr;
    // One thread, a queue length of 72 and no model sharing.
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
    // The mean is read before the channel is deleted, because the record holds only an address. A
    // record without exactly one output gives -1, which no mean of bytes equals.
    const int32_t mean = out.uiOutNum == 1 ? mdltest::s32_at(mdltest::ptr(out.astOut[0].u64VirAddr), 0) : -1;
    // The channel goes before the service, which refuses to be destroyed while a channel lives.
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
    // Equal addresses would mean that both lookups ended in one library, and the runs below would
    // then test the same code twice.
    EXPECT_NE(reinterpret_cast<void *>(ivsalg.init), reinterpret_cast<void *>(mdlsvc.init))
        << "two copies of the service";
    EXPECT_EQ(RunModel(ivsalg, f.path(), img), img.mean(0));
    EXPECT_EQ(RunModel(mdlsvc, f.path(), img), img.mean(0));
    // Two loads of one file, one for each library: neither sees a model that the other has loaded.
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 2u);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
}

// The result is null for a missing name, so callers check it before use.
template <typename F> F sym(void *lib, const char *name)
{
    return reinterpret_cast<F>(dlsym(lib, name));
}

// An adapter of the model-service library on a global handle of the analytics
// library: the two share the global handle's layout.
TEST(Deliverables, AdapterOfEitherLibraryOnOneGlobalHandle)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeYuv420, 32, 16, 3, "image").Dst(hwk::kTypeS32, 3, 1, 1, "mean",
                                                             hwk::Gen::Kernel(hwk::kKernelSrcMean));
    mdltest::ModelFile f(b, "dlopen_adapter");
    mdltest::Yuv img(32, 16, 32, true, 91);

    void *ivs = dlopen(QV_IVSALG_PATH, RTLD_NOW | RTLD_LOCAL);
    void *mdl = dlopen(QV_MDLSVC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ivs, nullptr) << dlerror();
    ASSERT_NE(mdl, nullptr) << dlerror();
    auto init = sym<decltype(&IQV_IPC_Init)>(ivs, "IQV_IPC_Init");
    auto destroy = sym<decltype(&IQV_IPC_Destroy)>(ivs, "IQV_IPC_Destroy");
    ASSERT_NE(init, nullptr);
    ASSERT_NE(destroy, nullptr);
    // Confirms that the global handle used below can only come from the analytics library.
    EXPECT_EQ(dlsym(mdl, "IQV_IPC_Init"), nullptr) << "the model-service library has no framework";

    std::string text = qvtest::init_xml();
    void *global = nullptr;
    ASSERT_EQ(init(&global, &text[0]), 0u);
    // The first round pairs the analytics library with its own global handle; the second passes
    // that same handle to the other library's adapter.
    for (void *lib : {ivs, mdl}) {
        // All three calls come from one library in each round, so an adapter handle is used and
        // released by the code that made it.
        auto create = sym<decltype(&QV_ADAPTER_Create)>(lib, "QV_ADAPTER_Create");
        auto task = sym<decltype(&QV_ADAPTER_Task)>(lib, "QV_ADAPTER_Task");
        auto release = sym<decltype(&QV_ADAPTER_Destory)>(lib, "QV_ADAPTER_Destory");
        ASSERT_TRUE(create && task && release);
        ST_ADAPTER_CREATE_PARAM p;
        memset(&p, 0, sizeof p);
        strncpy(p.acModelPath, f.path(), sizeof p.acModelPath - 1);
        p.batchNum = 1;
        p.priority = 60;
        void *h = nullptr;
        ASSERT_EQ(create(global, &h, &p), 0u);
        ST_ADAPTER_TASK t;
        memset(&t, 0, sizeof t);
        t.imageNum = 1;
        t.astImage[0] = img.image();
        ST_ADAPTER_RESULT r;
        memset(&r, 0, sizeof r);
        ASSERT_EQ(task(h, &t, &r), 0u);
        ASSERT_EQ(r.outNum, 1u);
        // The image differs from a constant, so the right mean shows that the adapter passed the
        // picture through to the model.
        EXPECT_EQ(mdltest::s32_at(mdltest::ptr(r.astOut[0].u64VirAddr), 0), img.mean(0));
        EXPECT_EQ(release(h), 0u);
    }
    // The global handle must go while the analytics library is still loaded, since the code of
    // destroy lies in it.
    EXPECT_EQ(destroy(&global), 0u);
    dlclose(mdl);
    dlclose(ivs);
}

} // namespace
