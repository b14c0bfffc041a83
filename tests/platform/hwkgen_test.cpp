// The model that hwkgen wrote from data/tool_model.txt loads and runs.
#include <fstream>
#include <iterator>

#include "zapu_fixture.h"

namespace {

using namespace zt;

TEST_F(Engine, ToolModelLoadsAndRuns)
{
    std::ifstream in(HWKGEN_MODEL, std::ios::binary);
    ASSERT_TRUE(in) << HWKGEN_MODEL;
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    File f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Model m(f);
    ASSERT_EQ(m.rc, KE_SUCCESS);
    ASSERT_EQ(m.desc.u32NetSegNum, 2u);
    EXPECT_EQ(m.desc.u32TmpBufSize, 1024u);
    EXPECT_STREQ(m.desc.astSeg[0].astDstNode[2].szName, "mean");
    EXPECT_EQ(m.desc.astSeg[1].u32NetType, 2u);

    // Runs segment 0 on two images, whose first bytes then pick the frames.
    Pass p(m, 0, 2);
    for (uint32_t n = 0; n < 2; ++n) {
        memset(p.SrcImg(0, n), 0x40, ImageBytes(p.src[0]));
        // Must follow the memset, which would otherwise overwrite these four bytes. The rest of
        // the image stays 0x40, which gives the mean 0x40 * 4096 checked below.
        hwk::SetU32(p.SrcImg(0, n), 1 - n); // image 0 shows frame 1, image 1 frame 0
    }
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    EXPECT_EQ(p.Out(0, 1, 0, 0, 0), 2048);
    EXPECT_EQ(p.Out(0, 1, 0, 0, 1), 5120);
    EXPECT_EQ(p.Out(0, 0, 0, 1, 5), -4096);
    EXPECT_EQ(p.Out(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(p.Out(1, 0, 0, 0, 2), 3);
    EXPECT_EQ(p.Out(1, 1, 0, 0, 2), 4);
    EXPECT_EQ(p.Out(2, 1, 0, 0, 2), 0x40 * 4096) << "V plane mean";
    EXPECT_EQ(p.Out(3, 0, 0, 0, 0), 22) << "select=byte: byte 0 of image 0 is 1";
    EXPECT_EQ(p.Out(3, 1, 0, 0, 0), 11);

    // Segment 1 runs separately, with a single image.
    Pass r(m, 1, 1);
    ASSERT_EQ(r.Run(), KE_SUCCESS);
    EXPECT_EQ(r.Out(0, 0, 0, 0, 1), -7);
}

} // namespace
