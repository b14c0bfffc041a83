// Short text descriptions of HWK1 models (the input of the hwkgen tool).
//
//   # comment
//   model tmp=4096 flags=0 crc=1          optional; these are the defaults
//   segment net=0 image=1024 region=0     task bytes per image and per region
//   src data type=2 w=416 h=416 c=3
//   dst out type=0 w=2 h=1 c=1 gen=dense select=cycle
//   frame 0 4096                          one frame: C × H × W values
//   frame 1.5f 0*1                        1.5f = 1.5 × 4096; v*n = n values v
//   dst det type=0 w=6 h=4 c=1 gen=sparse select=tag bg=-1
//   frame 0,0,0=4096 0,1,2=0.25f          entries channel,row,column=value
//   dst k type=4 w=8 h=1 c=1 gen=kernel kernel=copy_src     or src_mean
//   dst cb type=0 w=4 h=4 c=2 gen=callback kernel=my_kernel
//   dst c type=1 w=4 h=4 c=1 gen=const value=7
//
// Generators: zero, const, dense, sparse, kernel, callback; selections: cycle, tag, hold, byte.
#pragma once

#include <string>

#include "hwk_builder.h"

namespace hwk {

// Adds the described model to the builder; false with "line N: ..." in err on a fault.
bool ParseText(const std::string &text, Builder *builder, std::string *err);

} // namespace hwk
