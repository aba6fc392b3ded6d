#include "common/ProgramArguments.h"

namespace zorvinka::common {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace zorvinka::common
