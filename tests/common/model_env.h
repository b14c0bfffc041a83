// A model service and a model directory of HWK1 files for tests that run
// networks through the library's model service.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "plat_test.h"
#include "qv_mdl.h"

namespace qvtest
{

// A model service with one worker, as the library runs it.
class MdlService
{
  public:
    explicit MdlService(uint32_t share = 0)
    {
        ST_MDL_INIT_PARAM p = {1, {1, 1, 0, 0}, 72, share};
        EXPECT_EQ(QV_MDL_Init(&h_, &p), 0u);
    }
    ~MdlService()
    {
        if (h_ != nullptr) {
            EXPECT_EQ(QV_MDL_Destory(h_), 0u);
        }
    }
    MdlService(const MdlService &) = delete;
    MdlService &operator=(const MdlService &) = delete;
    QV_MDL_HANDLE get() const
    {
        return h_;
    }

  private:
    QV_MDL_HANDLE h_ = nullptr;
};

// A model directory of its own; files keep the names the abilities use.
class ModelDir
{
  public:
    ModelDir()
    {
        static int serial = 0;
        dir_ =
            ::testing::TempDir() + "qv_models_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
        mkdir(dir_.c_str(), 0700);
    }
    ~ModelDir()
    {
        for (const std::string &f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    ModelDir(const ModelDir &) = delete;
    ModelDir &operator=(const ModelDir &) = delete;

    // Writes the model as dir/name and returns its path; *key gets its engine key.
    std::string Write(const hwk::Builder &b, const std::string &name, uint32_t *key = nullptr)
    {
        const std::vector<uint8_t> data = b.Build();
        const std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr) << path;
        if (f != nullptr) {
            EXPECT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
            fclose(f);
        }
        files_.push_back(path);
        if (key != nullptr)
            *key = PLAT_TEST_ZapuModelKey(data.data(), static_cast<uint32_t>(data.size()));
        return path;
    }
    std::string Path(const std::string &name) const
    {
        return dir_ + "/" + name;
    }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

} // namespace qvtest
