// The conventions both ends of the link follow: identities, resource
// description tags, and the rule that turns a stream's description into the
// name of the file it is stored under. The window, the link manager and the
// headless peer all take them from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvinka {

// Text of the tethering manager; remote managers are paired only when their
// text equals it exactly (case-sensitive, whole string).
inline constexpr std::string_view kManagerText = "RuvuRarodarerIredide";

// Text of the desktop's application profile.
inline constexpr std::string_view kDesktopProfileText = "DUZ";

// Description tags of text resources, recognised only as exact whole strings.
inline constexpr std::string_view kTagProject = "@PROJECT";
inline constexpr std::string_view kTagText = "@TEXT";
// Text of the "@PROJECT" resource that announces an upload.
inline constexpr std::string_view kTextStart = "@START";

// The file name a received stream is stored under: the part of the
// description after its last "\" or "/". Names that would not name a file in
// the target folder ("", ".", "..", or holding a NUL) give nothing.
std::optional<std::string> ReceivedFileName(std::string_view description);

}  // namespace zorvinka
