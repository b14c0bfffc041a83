// A valid init XML text for tests, in a writable buffer.
#pragma once

#include <string>

namespace qvtest {

inline std::string init_xml(int run_mode = 1)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<init_config>\n"
           "<device_type>2</device_type><device_sub_type>0</device_sub_type>"
           "<run_mode>" +
           std::to_string(run_mode) +
           "</run_mode><channel_nums>1</channel_nums><detective_model>0</detective_model>\n"
           "<!-- first channel -->\n"
           "<channel_0_info><resolution width=\"1920\" height=\"1080\"/><channel_type>1</channel_type>"
           "<is_traditional>1</is_traditional></channel_0_info>\n"
           "</init_config>\n";
}

} // namespace qvtest
