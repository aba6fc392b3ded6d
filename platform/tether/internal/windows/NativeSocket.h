// The Windows side's socket types: Winsock handles, the same BSD address
// structures, and WSAPoll's pollfd (Vista and later).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace zorvinka::tether {

using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;

}  // namespace zorvinka::tether
