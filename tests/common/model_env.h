// A model service and a model directory of HWK1 files for tests that run
// networks through the library's model service.
#pragma once

#include <dirent.h>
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

// A fresh model directory of its own; files keep the names the abilities
// use. Whatever a test wrote into it goes with it.
class ModelDir
{
  public:
    ModelDir()
    {
        std::string tmpl = ::testing::TempDir() + "qv_models_XXXXXX";
        if (mkdtemp(&tmpl[0]) != nullptr)
            dir_ = tmpl;
        EXPECT_FALSE(dir_.empty()) << "no temporary directory";
    }
    ~ModelDir()
    {
        if (dir_.empty())
            return;
        if (DIR *d = opendir(dir_.c_str())) {
            while (const dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    unlink((dir_ + "/" + name).c_str());
            }
            closedir(d);
        }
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
};

} // namespace qvtest
