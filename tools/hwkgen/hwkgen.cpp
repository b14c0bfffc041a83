// hwkgen DESCRIPTION OUTPUT: writes the HWK1 model file that the text describes
// (the syntax is in platform/hwk/hwk_text.h; "-" reads the description from stdin).
// Scripts of dense and sparse nodes pick their frame per image by select=cycle, tag, hold
// or byte (byte 0 of the image in source 0; platform/README.md has the selections).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "hwk_model.h"
#include "hwk_text.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: hwkgen DESCRIPTION OUTPUT.wk\n";
        return 2;
    }
    std::string in = argv[1];
    std::stringstream text;
    if (in == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream f(in);
        if (!f) {
            std::cerr << "hwkgen: cannot read " << in << "\n";
            return 1;
        }
        text << f.rdbuf();
    }
    hwk::Builder b;
    std::string err;
    if (!hwk::ParseText(text.str(), &b, &err)) {
        std::cerr << "hwkgen: " << in << ": " << err << "\n";
        return 1;
    }
    std::vector<uint8_t> file = b.Build();
    hwk::Model m;
    hwk::Status st = hwk::Parse(file.data(), file.size(), &m);
    if (st != hwk::Status::Ok) {
        std::cerr << "hwkgen: " << in << ": the engine would refuse this model: " << hwk::StatusName(st)
                  << "\n";
        return 1;
    }
    if (!b.Write(argv[2], &err)) {
        std::cerr << "hwkgen: " << err << "\n";
        return 1;
    }
    return 0;
}
