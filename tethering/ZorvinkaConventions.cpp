// The receiving rule for stream names; the rest of the conventions are constants.
#include "ZorvinkaConventions.h"

namespace zorvinka {

std::optional<std::string> ReceivedFileName(std::string_view description)
{
    const auto cut = description.find_last_of("\\/");
    const std::string_view name = cut == std::string_view::npos ? description : description.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

}  // namespace zorvinka
